// The board's files, described once: every file a run reads or writes in the
// receive directory and the data directory, and the files its options name.
// The run's paths, the names a received file may not take, the files looked
// at before a run starts, the packet files --check lists and the files a run
// record may name all come from this table.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "platform/disk.h"

namespace board {

enum class file {
  report,         // BRIMLET.TMP: the receive report, for the length of a run
  temp,           // .brimlet-PID-N.tmp: a received file on its way to its name
  received,       // a received file, under the name its packet carries
  outbound,       // P0.NET
  inbound,        // EXTERNAL.NET
  local,          // LOCAL.NET: the report mailed to user 1
  record,         // BRIMLET.JNL: the run record
  record_temp,    // BRIMLET.JN$: the record on its way to its name
  claimed,        // BRIMLET.INB: EXTERNAL.NET, claimed by a pass
  sent_notes,     // BRIMLET.SNT: sends a rerun must recognise
  lock,           // BRIMLET.LCK: one run at a time on a data directory
  dupes,          // BRIMLET.DUP: files received before, for --dupes
  dupes_temp,     // BRIMLET.DU$: the dupes record on its way to its name
  dupes_damaged,  // BRIMLET.DBD: a damaged dupes record, set aside
  set_aside,      // EXTERNAL.B01 to EXTERNAL.B99: the damaged rest of EXTERNAL.NET
  hooks,          // BRIMLET.HOK: the landed files whose exec rule is still to run
  hooks_temp,     // BRIMLET.HO$: the hook journal on its way to its name
  config,         // BRIMLET.CFG, or the file --config names
  log,            // the file --log names
  rules,          // BRIMLET.RUL beside the configuration, or the file --rules names
};

// Where a file lives: in one of the two directory settings (a prefix the
// name is joined straight onto), or where its option says.
enum class dir { receive, data, option };

// Who adds to a file.
enum class writer {
  program,           // only this program
  network_software,  // the network software fills it; a run takes it up
  both,              // a run appends to it; the network software takes it up
  nobody,            // read only
};

// How a name is written.
enum class shape {
  name,      // exactly `name`, in any case
  numbered,  // `name` with its last two characters ("nn") two digits, 01 to 99
  prefix,    // any name starting with `name`, in any case
  any,       // any name
};

// Which runs use a file.
enum class use {
  every_run,      // a send and a receive
  receive,        // a receive
  receive_mail,   // a receive under /F
  receive_dupes,  // a receive under --dupes
  named,          // a run whose option names it
};

struct entry {
  file id;
  const char* name;  // as the system spells it; for an option's file, its default
  dir where;
  writer writes;
  shape form;
  use used;
  bool received_may_take;  // a received file may be stored under this name
  bool must_be_regular;    // refused before a run starts when no regular file of its directory
  std::string settings::*option = nullptr;  // for a file an option names: that setting
};

// Every entry, in one order: the receive directory's, the data directory's,
// the options'.
std::span<const entry> entries();
const entry& entry_of(file f);

// The DOS path of a file for these settings: its name joined straight onto
// its directory setting, or the file its option names ("" when not given).
// A numbered name takes `number`; without one it is spelt as in the table.
std::string path(file f, const settings& s, int number = 0);
// The same from the two directory settings, for a file of one of them.
std::string path_in(file f, const std::string& datadir, const std::string& rcvdir,
                    int number = 0);

// The board's paths for one run, made once at its start from the settings
// and the table: each file's DOS path and the host path it names. A file
// only this program writes keeps the host path found then; one the network
// software may make or take away during the run (writer::network_software,
// writer::both) is looked for again in its directory at each use.
struct place {
  file id;
  std::string dos;
  disk::host_path_t host;
  // Found under its name as the table spells it (there so, or not there):
  // only a file found under another spelling is looked for again.
  bool as_written = true;
};
struct paths {
  std::string datadir, rcvdir, config, logfile, rulesfile;  // the settings they were made for
  disk::host_path_t data_host, rcv_host;         // the two directories on the host
  std::vector<place> files;                      // every fixed name of the table
};
paths paths_of(const settings& s);
// The host path of one of its files (a numbered one takes `number`).
disk::host_path_t host(const paths& p, file f, int number = 0);

// The value a run made at its start, held while the run goes on, so that
// every step of it finds the board's files without looking them up again.
class run_paths {
 public:
  explicit run_paths(const settings& s);
  ~run_paths();
  run_paths(const run_paths&) = delete;
  run_paths& operator=(const run_paths&) = delete;
};
// The host path of a board file for these settings: from the run's value
// when it was made for them, else looked up now.
disk::host_path_t host(file f, const settings& s, int number = 0);
// The host directory a board file of these settings is in ("" or ending in
// '/'), without a look at the file; for an option's file, its directory.
disk::host_path_t dir_host(file f, const settings& s);
// The same from the two directory settings.
disk::host_path_t dir_host(file f, const std::string& datadir, const std::string& rcvdir);
// The host path of a board file spelt as the table spells it, without a
// look at the disk: for what only the spelling's case can change (an
// identity, which folds the case).
disk::host_path_t host_as_written(file f, const settings& s);
// The host path a DOS path names: the run's value's when it names one of
// its files, else looked up now.
disk::host_path_t host_of(std::string_view dos_path);
// The status of what a DOS path names, and in `found` its host path: for a
// file the network software may change, one look at it in its directory.
disk::host_status status_of(std::string_view dos_path, disk::host_path_t& found);
disk::host_status status_of(std::string_view dos_path);
// What disk::odd_board_file says of what a DOS path names, with one look at
// a file the network software may change that is there as written.
std::string odd_of(std::string_view dos_path);
// What a DOS path names, opened for reading as a board file, with one look
// at a file the network software may change that is there as written.
disk::file open_of(std::string_view dos_path);
// What disk::probe says of what a DOS path names, likewise.
disk::probed probe_of(std::string_view dos_path);

// Whether `name`, a base name, has the form of the entry's names (case is
// ignored, as DOS ignores it).
bool has_form(const entry& e, std::string_view name);

// Whether a run of these settings (a receive, or a send) uses the file.
bool used_by(const entry& e, const settings& s, bool receiving);

// The temporary files of process `pid` are named PREFIX N ".tmp", the prefix
// being ".brimlet-PID-".
std::string temp_prefix(long pid);
std::string temp_name(const std::string& prefix, int n);
// Whether `prefix` is one temp_prefix makes, and `name` one of its files.
bool is_temp_prefix(std::string_view prefix);
bool is_temp_name(std::string_view prefix, std::string_view name);

}  // namespace board
