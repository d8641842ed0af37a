// The committed guest pages as the memory services keep them: one bit per
// 4 KiB page of the 4 GiB guest space and the number of bits set, so that a
// budget check reads one number instead of asking the host about every page.
//
// Every commitment and decommitment of guest pages made by the memory
// services notes its span here with the VM lock held; the total is also read
// without the lock (a single atomic load). Private to the memory library.
#pragma once

#include <cstdint>

// Marks the page span [guest, guest + bytes) committed (page aligned).
void pilot_vm_pages_note_commit(uint64_t guest, uint64_t bytes);
// Marks the page span [guest, guest + bytes) decommitted (page aligned).
void pilot_vm_pages_note_decommit(uint64_t guest, uint64_t bytes);
// Kept committed bytes inside the page span [guest, guest + bytes).
uint64_t pilot_vm_pages_committed_in(uint64_t guest, uint64_t bytes);
// Kept committed bytes of the whole guest space.
uint64_t pilot_vm_pages_committed();
// Forgets every kept page (before the kept state is taken from the host).
void pilot_vm_pages_clear();
