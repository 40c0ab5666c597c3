// The run record, in its parts: its text format (record_format.h), the
// board's files it may name (record_board.h), the steps a run writes into it
// (record_steps.h), the repair of a run that died (repair.h, appended.h), a
// send's record in the lock file (send_slot.h) and the sends noted as sent
// (sent_notes.h).
#pragma once

#include "packet/appended.h"
#include "packet/record_board.h"
#include "packet/record_format.h"
#include "packet/record_steps.h"
#include "packet/repair.h"
#include "packet/send_slot.h"
#include "packet/sent_notes.h"
