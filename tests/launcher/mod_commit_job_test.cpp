// The mod commit job against a scripted mod host: the worker's outcomes,
// the preparation answers, PLAY's paths, the early preparation and a window
// closed while the commit runs. Also built under ThreadSanitizer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "launcher_model.h"
#include "screens.h"

namespace launcher_test {
namespace {

using launcher::LauncherModCommitJob;
using launcher::VorranLauncherCModHost;

// What the scripted host's slots answer; `gate` holds a commit until opened.
struct Script {
  // 1 is success and 0 a failure, whose text then comes from last_error.
  int commit_answer = 1;
  int throw_in_commit = 0;  // 1 a standard exception, 2 any other
  // 1 lets PLAY launch at once, 0 asks for a commit on the worker, and another value such as 9 is
  // a failure.
  int prepare_answer = 0;
  int throw_in_prepare = 0;
  int throw_in_context = 0;
  // When empty, a failure is shown with the job's general text instead.
  std::string last_error;
  // Only the pointer's value matters: a different one tells the early preparation that the content
  // changed.
  void* context = nullptr;
  int commits = 0;
  int prepares = 0;
  std::string committed;
  // While false, a commit passes straight through and open is not consulted.
  bool gated = false;
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  // Tells a waiting test that the worker is inside the commit, which a started thread alone does
  // not prove.
  bool entered = false;
};

int commit(void* user, const char* argument) {
  Script* s = static_cast<Script*>(user);
  {
    std::unique_lock<std::mutex> hold(s->lock);
    s->entered = true;
    // Wakes a test waiting for entered before this thread waits on the same condition variable.
    s->changed.notify_all();
    // The predicate is checked before sleeping and after each wakeup, so a gate that is already
    // open does not block and a spurious wakeup does not let the commit through. The wait releases
    // the lock, which the test needs to open the gate.
    s->changed.wait(hold, [s] { return !s->gated || s->open; });
  }
  // From here on the lock is no longer held. The tests read the count and the path only after the
  // commit has ended, by a harvest, a direct call or the job's destruction.
  ++s->commits;
  s->committed = argument;
  if (s->throw_in_commit == 1) throw std::runtime_error("commit broke");
  // An int carries no what() text, so this reaches the handler for exceptions of unknown type.
  if (s->throw_in_commit == 2) throw 42;
  return s->commit_answer;
}
// The pointer stays valid only until last_error is assigned again, so a test must not change the
// text while a commit can still read it.
const char* last_error(void* user) { return static_cast<Script*>(user)->last_error.c_str(); }
int prepare(void* user, const char*) {
  Script* s = static_cast<Script*>(user);
  // Counted before any throw, so a failed preparation counts as well.
  ++s->prepares;
  if (s->throw_in_prepare == 1) throw std::runtime_error("prepare broke");
  if (s->throw_in_prepare == 2) throw 7;
  return s->prepare_answer;
}
void* context(void* user) {
  Script* s = static_cast<Script*>(user);
  if (s->throw_in_context) throw std::runtime_error("context broke");
  return s->context;
}

// Plays the launcher's loop by hand. PLAY or the early preparation arms the job,
// mod_commit_start_pending starts the worker, and mod_commit_harvest collects its outcome. The
// harvest answers seen here are 0 while still running, 1 for launch, 2 for committed without
// launching, 3 for a failure and 4 for a window closed meanwhile.
class CommitJob : public ::testing::Test {
 protected:
  // The host starts without preparation slots, so PLAY commits directly unless a test calls
  // offer_preparation. A game is selected because the early preparation does nothing without one.
  void SetUp() override {
    model_ = std::make_unique<launcher::LauncherModel>();
    host_.user = &script_;
    host_.commit = commit;
    host_.last_error = last_error;
    model_->mod_host = &host_;
    model_->game_selected = 1;
    std::strcpy(model_->game_path, "/games/default.xbe");
  }
  void offer_preparation() {
    host_.prepare_values[1] = 1;
    // The slots are plain pointers, so the compiler cannot check the signatures. prepare and
    // context must keep the form the job calls them with.
    host_.unused31_32[0] = reinterpret_cast<void*>(&prepare);
    host_.unused31_32[1] = reinterpret_cast<void*>(&context);
  }
  // The loop's turn: start what is armed, wait for the worker, harvest.
  int run_loop_until_harvest(bool close_asked = false) {
    // Does nothing more than start an armed job. If none is armed, running is false, the wait is
    // skipped and the harvest follows directly.
    launcher::mod_commit_start_pending(&job_, close_asked);
    while (job_.running && !job_.finished()) std::this_thread::yield();
    return launcher::mod_commit_harvest(model_.get(), &job_, false);
  }

  Script script_;
  VorranLauncherCModHost host_{};
  std::unique_ptr<launcher::LauncherModel> model_;
  // Declared last and so destroyed first: its destructor joins the worker, which may still be
  // using script_ and host_.
  LauncherModCommitJob job_;
};

TEST_F(CommitJob, TheWorkersOutcomesReachTheStatusLineAndTheModsView) {
  struct Case {
    int answer, throws;
    const char* error;
    int harvest;
    const char* status;
  } cases[] = {
      {1, 0, "", 1, ""},
      {0, 0, "", 3, "The mod operation failed."},
      {0, 0, "Out of save space", 3, "Out of save space"},
      {1, 1, "", 3, "commit broke"},
      {1, 2, "", 3, "The mod operation raised an exception."},
  };
  // The cases share one model and one job, so each sets the view, exit request and script again. A
  // harvested job must be ready to be armed anew.
  for (const Case& c : cases) {
    script_.commit_answer = c.answer;
    script_.throw_in_commit = c.throws;
    script_.last_error = c.error;
    model_->exit_request = 0;
    model_->current_view = 0;
    // Stale text shows that a success clears the status line and does not merely leave it alone.
    std::strcpy(model_->mod_status, "old text");
    // Armed as PLAY arms it for a host with a worker commit.
    job_.launch_after_commit = 1;
    ASSERT_TRUE(job_.arm(host_.commit, host_.last_error, host_.user, "/games/halo.xbe"));
    EXPECT_FALSE(job_.arm(host_.commit, host_.last_error, host_.user, "/again"));  // refused while running
    EXPECT_EQ(run_loop_until_harvest(), c.harvest) << c.status;
    EXPECT_STREQ(model_->mod_status, c.status);
    // A failure leads to view 4, the mods view, where the status is shown. A success leaves the
    // view alone and asks the launcher to exit.
    EXPECT_EQ(model_->current_view, c.harvest == 3 ? 4 : 0);
    EXPECT_EQ(model_->exit_request, c.harvest == 1 ? 1 : 0);
    EXPECT_EQ(script_.committed, "/games/halo.xbe");
  }
}

TEST_F(CommitJob, PlayWithoutPreparationCommitsOnTheUiThread) {
  script_.commit_answer = 0;
  script_.last_error = "";
  // False means that PLAY must not launch now. Here the commit has already failed when the call
  // returns, so status and view can be checked without a harvest.
  EXPECT_FALSE(launcher::mod_commit_at_play(model_.get(), &job_, false));
  EXPECT_STREQ(model_->mod_status, "The mod operation failed.");
  EXPECT_EQ(model_->current_view, 4);
  EXPECT_FALSE(job_.running);
  script_.commit_answer = 1;
  EXPECT_TRUE(launcher::mod_commit_at_play(model_.get(), &job_, false));
  EXPECT_STREQ(model_->mod_status, "");
  EXPECT_EQ(script_.committed, "/games/default.xbe");
  // A commit that throws on the UI thread is a failure like any other.
  script_.throw_in_commit = 2;
  EXPECT_FALSE(launcher::mod_commit_at_play(model_.get(), &job_, false));
  EXPECT_STREQ(model_->mod_status, "The mod operation raised an exception.");
  script_.throw_in_commit = 1;
  EXPECT_FALSE(launcher::mod_commit_at_play(model_.get(), nullptr, false));
  EXPECT_STREQ(model_->mod_status, "commit broke");
  script_.throw_in_commit = 0;
  // Without a loop's job the same commit runs directly too.
  script_.commit_answer = 0;
  script_.last_error = "no";
  EXPECT_FALSE(launcher::mod_commit_at_play(model_.get(), nullptr, false));
  EXPECT_STREQ(model_->mod_status, "no");
  // Without a mod host there is nothing to commit, and PLAY goes ahead.
  model_->mod_host = nullptr;
  EXPECT_TRUE(launcher::mod_commit_at_play(model_.get(), &job_, false));
}

TEST_F(CommitJob, PreparationAnswersDecideBetweenLaunchWorkerAndFailure) {
  offer_preparation();
  struct Case {
    int answer, throws;
    const char* error;
    bool launch_now, worker;
    const char* status;
  } cases[] = {
      {1, 0, "", true, false, ""},
      {0, 0, "", false, true, ""},
      {9, 0, "Missing texture pack", false, false, "Missing texture pack"},
      {9, 0, "", false, false, "The mod operation failed."},
      {0, 1, "", false, false, "prepare broke"},
      {0, 2, "", false, false, "The mod preparation callback raised an exception."},
  };
  for (const Case& c : cases) {
    script_.prepare_answer = c.answer;
    script_.throw_in_prepare = c.throws;
    script_.last_error = c.error;
    model_->current_view = 0;
    model_->exit_request = 0;
    // False has two meanings here: the preparation failed, or a worker was armed and the launch
    // comes later through the harvest. job_.running tells them apart.
    EXPECT_EQ(launcher::mod_commit_at_play(model_.get(), &job_, false), c.launch_now) << c.status;
    EXPECT_EQ(bool(job_.running), c.worker) << c.status;
    if (c.worker) {
      // For answer 0 the launch is only postponed: the harvest returns 1 and sets the exit request
      // that PLAY itself did not.
      EXPECT_EQ(run_loop_until_harvest(), 1);
      EXPECT_EQ(model_->exit_request, 1);
    } else if (!c.launch_now) {
      EXPECT_STREQ(model_->mod_status, c.status);
      EXPECT_EQ(model_->current_view, 4);
    } else {
      EXPECT_STREQ(model_->mod_status, "");
    }
  }
  // Resuming commits synchronously even though the host asks for preparation.
  const int prepares = script_.prepares;
  // An answer of 0 would arm the worker if the preparation were asked, so an idle job and an
  // unchanged count both show that resuming skipped it.
  script_.prepare_answer = 0;
  EXPECT_TRUE(launcher::mod_commit_at_play(model_.get(), &job_, true));
  EXPECT_EQ(script_.prepares, prepares);
  EXPECT_FALSE(job_.running);
}

TEST_F(CommitJob, TheEarlyPreparationRunsOncePerContentAndDoesNotRetryAFailure) {
  offer_preparation();
  script_.prepare_answer = 0;
  // Called like this on each idle turn of the loop, so it has to remember what it has already
  // prepared.
  launcher::mod_commit_early_prepare(model_.get(), &job_, false, false);
  EXPECT_EQ(script_.prepares, 1);
  EXPECT_EQ(run_loop_until_harvest(), 2);  // committed in the background, no launch
  EXPECT_EQ(model_->exit_request, 0);
  launcher::mod_commit_early_prepare(model_.get(), &job_, false, false);
  EXPECT_EQ(script_.prepares, 1);  // same game, same context: nothing to do

  // The game path is part of what is remembered, so a new path prepares again even with the same
  // context.
  std::strcpy(model_->game_path, "/games/other.xbe");
  launcher::mod_commit_early_prepare(model_.get(), &job_, false, false);
  EXPECT_EQ(script_.prepares, 2);
  run_loop_until_harvest();

  // Only its address is used. The variable is never read and needs no value.
  int other_context;
  script_.context = &other_context;  // the chosen content changed
  launcher::mod_commit_early_prepare(model_.get(), &job_, false, false);
  EXPECT_EQ(script_.prepares, 3);
  run_loop_until_harvest();

  std::strcpy(model_->game_path, "/games/broken.xbe");
  script_.throw_in_prepare = 1;
  launcher::mod_commit_early_prepare(model_.get(), &job_, false, false);
  EXPECT_EQ(script_.prepares, 4);
  EXPECT_STREQ(model_->mod_status, "prepare broke");
  launcher::mod_commit_early_prepare(model_.get(), &job_, false, false);
  EXPECT_EQ(script_.prepares, 4);  // the failed preparation is not retried

  // Busy interface, a netplay view or no game: nothing is prepared.
  std::strcpy(model_->game_path, "/games/fresh.xbe");
  // The path is new and the preparation would now succeed, so each of the next three calls is held
  // back by its own condition and not by the remembered content or the earlier failure.
  script_.throw_in_prepare = 0;
  launcher::mod_commit_early_prepare(model_.get(), &job_, true, false);
  model_->current_view = 8;
  launcher::mod_commit_early_prepare(model_.get(), &job_, false, false);
  model_->current_view = 0;
  model_->game_selected = 0;
  launcher::mod_commit_early_prepare(model_.get(), &job_, false, false);
  EXPECT_EQ(script_.prepares, 4);

  // A context slot that throws is recorded and reported once.
  model_->game_selected = 1;
  script_.throw_in_context = 1;
  launcher::mod_commit_early_prepare(model_.get(), &job_, false, false);
  EXPECT_STREQ(model_->mod_status, "context broke");
  launcher::mod_commit_early_prepare(model_.get(), &job_, false, false);
  // The count is still 4: when the context cannot be read, prepare is not called at all.
  EXPECT_EQ(script_.prepares, 4);
}

// The user closes the window while the worker commits: the preparation
// window stays up until the worker ends, then the launcher closes without
// launching, whatever the commit answered.
TEST_F(CommitJob, AWindowClosedDuringTheCommitEndsWithoutLaunching) {
  for (int answer : {1, 0}) {
    script_.commit_answer = answer;
    script_.gated = true;
    script_.open = false;
    // Left true from the first round, this would let the wait below pass before the second worker
    // had reached its commit. No worker runs here, so the fields can be set without the lock.
    script_.entered = false;
    model_->exit_request = 0;
    job_.launch_after_commit = 1;
    ASSERT_TRUE(job_.arm(host_.commit, host_.last_error, host_.user, "/games/halo.xbe"));
    launcher::mod_commit_start_pending(&job_, false);
    {
      std::unique_lock<std::mutex> hold(script_.lock);
      // Once this returns, the worker is held at the gate, so the next harvest is certain to find
      // it running.
      script_.changed.wait(hold, [this] { return script_.entered; });
    }
    job_.close_requested = 1;                                                // the loop's answer to SDL's quit event
    // The harvest must not block on the worker, since the window still has to be drawn.
    EXPECT_EQ(launcher::mod_commit_harvest(model_.get(), &job_, false), 0);  // still running
    {
      std::lock_guard<std::mutex> hold(script_.lock);
      // Set under the lock, so the change cannot fall between the worker's check of the predicate
      // and its sleep and be missed.
      script_.open = true;
    }
    script_.changed.notify_all();
    while (!job_.finished()) std::this_thread::yield();
    // The close request outranks launch_after_commit, which is still 1, and also the failure in
    // the second round.
    EXPECT_EQ(launcher::mod_commit_harvest(model_.get(), &job_, false), 4);
    EXPECT_EQ(model_->exit_request, 0);
    EXPECT_FALSE(job_.running);
  }
}

TEST_F(CommitJob, ALoopThatEndsDuringTheCommitWaitsForTheWorker) {
  script_.gated = true;
  // Held by pointer so that the test decides when the job is destroyed.
  auto job = std::make_unique<LauncherModCommitJob>();
  ASSERT_TRUE(job->arm(host_.commit, host_.last_error, host_.user, "/games/halo.xbe"));
  // A close asked before the start is recorded in the job, yet the armed commit still runs.
  launcher::mod_commit_start_pending(job.get(), true);
  EXPECT_TRUE(job->close_requested);
  // A second thread has to open the gate, because destroying the job blocks this one until the
  // commit ends. Opening it afterwards from here would never happen.
  std::thread opener([this] {
    std::unique_lock<std::mutex> hold(script_.lock);
    script_.changed.wait(hold, [this] { return script_.entered; });
    script_.open = true;
    script_.changed.notify_all();
  });
  job.reset();  // joins the worker
  opener.join();
  // One finished commit shows that the destructor waited for the worker and did not abandon it.
  EXPECT_EQ(script_.commits, 1);
}

TEST_F(CommitJob, ErrorTextsAreCutTo1023Characters) {
  const std::string long_text(3000, 'e');
  job_.set_error(long_text.c_str());
  // The text is cut, not refused: 3000 characters become 1023, still followed by the terminator
  // that strlen needs.
  EXPECT_EQ(std::strlen(job_.error_text), 1023u);
  // A null text is replaced by the general message, so the status line has something to show.
  job_.set_prepare_error(nullptr);
  EXPECT_STREQ(job_.preparation_error, "The mod operation failed.");
  EXPECT_FALSE(job_.arm(nullptr, nullptr, nullptr, "x"));  // no operation
}

}  // namespace
}  // namespace launcher_test
