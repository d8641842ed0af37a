// A recording fake of the session journal's operations for core tests: it
// keeps the turns it is given and, in replay, serves a scripted turn list.
#pragma once

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

#include "runtime/core/guest_context.h"
#include "runtime/core/session_hooks.h"

struct fake_session {
  uint32_t mode = 1;
  std::mutex lock;
  std::vector<pilot_turn_record> turns;  // published turns
  std::deque<pilot_turn_record> script;  // replay: the recorded turns still to come
  uint64_t turn_counter = 0;

  static fake_session*& current() {
    static fake_session* s = nullptr;
    return s;
  }

  // Installs the fake and marks the session active and started.
  void install() {
    current() = this;
    pilot_session_ops ops{};
    ops.mode = [] { return current()->mode; };
    ops.turn = [](const pilot_turn_record* t) {
      fake_session* s = current();
      std::lock_guard<std::mutex> hold(s->lock);
      if (s->mode == 2) {
        if (s->script.empty() || std::memcmp(&s->script.front(), t, sizeof *t) != 0) {
          std::fprintf(stderr, "[FAKE DIVERGENCE] turn kind=%u who=%u count=%llu\n", t->kind, t->slot_or_actor,
                       static_cast<unsigned long long>(t->count));
          std::fflush(stderr);
          _exit(3);
        }
        s->script.pop_front();
      }
      s->turns.push_back(*t);
      ++s->turn_counter;
    };
    ops.peek_turn = [](pilot_turn_record* out) -> int {
      fake_session* s = current();
      std::lock_guard<std::mutex> hold(s->lock);
      if (s->mode != 2 || s->script.empty()) return 0;
      *out = s->script.front();
      return 1;
    };
    ops.turn_count = [] { return current()->turn_counter; };
    pilot_session_install_ops(&ops);
    pilot_session_active = 1;
  }

  std::vector<pilot_turn_record> published() {
    std::lock_guard<std::mutex> hold(lock);
    return turns;
  }

  ~fake_session() {
    pilot_session_install_ops(nullptr);
    pilot_session_active = 0;
    current() = nullptr;
  }
};
