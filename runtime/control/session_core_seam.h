// The session journal's operations as the runtime core calls them. Start-up
// installs this table with pilot_session_install_ops after opening the
// session, so the core reaches the journal without linking it.
#pragma once

#include "runtime/core/session_hooks.h"

pilot_session_ops pilot_session_journal_ops();
