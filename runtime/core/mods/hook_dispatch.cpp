// Hooked title functions: the mods' intercept sees each call before and
// after the translated function runs, through a hook call record whose
// registers are written back into the guest context.
#include <atomic>
#include <cstring>

#include "runtime/core/fatal_stop.h"
#include "runtime/core/guest_context.h"
#include "runtime/core/mods/title_mods.h"
#include "runtime/core/support_services.h"

namespace {

// Runs a hooked title function with the mods' intercept around it. The dispatcher reads the
// published hook table once per call, so both phases of a call use the same table. It copies the
// guest registers, the return address and the arguments into a record on its own stack and calls
// the intercept, then runs the function and calls the intercept again unless the first call
// reported completion. The record's registers reach the guest context only after the stack pointer
// has been checked.
std::atomic<const title_mod_hooks*> g_published{nullptr};

void load_registers(uint32_t out[8]) {
  const pilot_guest_context& c = pilot_guest_ctx;
  out[TITLE_REG_EAX] = c.eax;
  out[TITLE_REG_ECX] = c.ecx;
  out[TITLE_REG_EDX] = c.edx;
  out[TITLE_REG_EBX] = c.ebx;
  out[TITLE_REG_ESP] = c.esp;
  out[TITLE_REG_EBP] = c.ebp_frame;
  out[TITLE_REG_ESI] = c.esi;
  out[TITLE_REG_EDI] = c.edi;
}

void store_registers(const uint32_t in[8]) {
  pilot_guest_context& c = pilot_guest_ctx;
  c.eax = in[TITLE_REG_EAX];
  c.ecx = in[TITLE_REG_ECX];
  c.edx = in[TITLE_REG_EDX];
  c.ebx = in[TITLE_REG_EBX];
  c.esp = in[TITLE_REG_ESP];
  c.ebp_frame = in[TITLE_REG_EBP];
  c.esi = in[TITLE_REG_ESI];
  c.edi = in[TITLE_REG_EDI];
}

}  // namespace

extern "C" {

// The release store pairs with the acquire load below, so a thread that sees the pointer also sees
// the table contents written before publishing.
void pilot_title_mods_publish(const title_mod_hooks* hooks) { g_published.store(hooks, std::memory_order_release); }

const title_mod_hooks* pilot_title_mod_hooks() { return g_published.load(std::memory_order_acquire); }

void pilot_title_hook_dispatch(uint32_t hook_id, void (*function)(), uint32_t argument_bytes) {
  uint32_t entry[8];
  load_registers(entry);
  const title_mod_hooks* hooks = pilot_title_mod_hooks();
  if (!hooks || !hooks->intercept) {
    function();
    return;
  }
  title_hook_call call;
  std::memset(&call, 0, sizeof call);
  call.hook_id = hook_id;
  call.phase = 0;
  call.entry_registers = entry;
  call.mod_scratch = 0;
  const uint32_t esp = entry[TITLE_REG_ESP];
  if (!pilot_guest_stack_copy(esp, &call.caller, 4, 0)) pilot_stop("invalid title function caller", hook_id);
  if (argument_bytes > 64 ||
      (argument_bytes != 0 && !pilot_guest_stack_copy(esp + 4, call.arguments, argument_bytes, 0)))
    pilot_stop("invalid title function arguments", hook_id);
  // A plain return pops the return address and the arguments.
  const uint32_t after = esp + argument_bytes + 4;
  // ESP still holds its entry value here, so an intercept that completes the call must move it to
  // `after` itself: entry ESP 0x1000 with 8 argument bytes gives 0x100C.
  std::memcpy(call.registers, entry, sizeof entry);
  if (hooks->intercept(&call)) {
    if (call.registers[TITLE_REG_ESP] != after) pilot_stop("title completed call stack contract", hook_id);
  } else {
    function();
    call.phase = 1;
    // This replaces everything phase 0 left in the record's registers; when the function runs,
    // only register changes made in phase 1 are stored back.
    load_registers(call.registers);
    if (call.registers[TITLE_REG_ESP] != after) pilot_stop("title original stack contract", hook_id);
    if (hooks->intercept(&call)) pilot_stop("unsupported title function repeat", hook_id);
    if (call.registers[TITLE_REG_ESP] != after) pilot_stop("title callback stack contract", hook_id);
  }
  store_registers(call.registers);
}

}  // extern "C"
