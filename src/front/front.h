// The front end: banner, configuration, command line and dispatch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "platform/disk.h"

// Prints the start-up banner, each line centred on an 80-column screen.
void show_info();

// The whole file, followed by the end-of-data byte 0x1A.
std::vector<std::uint8_t> ReadFile(std::string_view path);

// Takes the node number, the data directory and the receive directory from
// the text of a configuration file ending in 0x1A.
void parse_config(const std::vector<std::uint8_t>& text, settings& s);
// Reads the configuration file (BRIMLET.CFG in the current directory unless
// --config names another) into `s`, and returns the text it read.
std::vector<std::uint8_t> read_in_data(settings& s);

// What a run makes of the values the configuration file gave and of the /D
// and /R over them. A run and --check both go by it.
struct config_fault {
  std::string reason;  // one line
  bool in_file;        // about the configuration file (else about an option)
};
struct config_judgement {
  std::vector<config_fault> problems;  // a run stops on the first
  std::vector<std::string> taken;      // values taken as plainly meant, one line each
};
// `text` is the file as read, `s` the settings after the options; what is
// plainly meant (a directory without its final separator, blanks at the end
// of a path) is put right in `s`. A receive run needs the receive directory.
config_judgement judge_configuration(const std::vector<std::uint8_t>& text, settings& s);
// Says each value taken as meant, once, on standard error.
void say_taken(const std::string& config, const config_judgement& j);

// The command line split into the long options, which no DOS command line
// used (an argument starting with "--"), and the DOS arguments.
struct command_line {
  bool help = false, version = false, check = false, status = false;
  bool dry_run = false, keep = false, dupes = false, quiet = false;
  bool summary = false;  // --summary: the closing counts on the screen too
  std::optional<std::string> log, config;  // --log FILE, --config FILE (or --log=FILE)
  std::optional<std::string> rules;        // --rules FILE
  std::string unknown;           // the first long option that is none of these
  // The first long option written with one '-' or a '/' ("-check", "/keep"),
  // and its right spelling ("--check").
  std::string misspelt, meant;
  std::string needs_value;       // a --log or --config with nothing after it
  std::vector<std::string> dos;  // every other argument, in order
  // Arguments from this index of `dos` on came after "--": names, whatever
  // they start with.
  std::size_t names_from = std::size_t(-1);
};
command_line split_command_line(const std::vector<std::string>& args);

// Clears the command-line settings and lays the arguments over `s`, from the
// last back to the first, so the leftmost occurrence stays in effect. From
// `names_from` on, every argument is a file name.
void apply_options(const std::vector<std::string>& args, settings& s,
                   std::size_t names_from = std::size_t(-1));

// What is wrong with the /N in effect: not a number, a number past 65535 or
// below 1, a bare /N before the number; empty when it names a node (or when
// no /N was given). The run takes the value as the system reads it (modulo
// 65536), so a wrong one may name another node: this says so.
std::string node_option_fault(const settings& s);

// Reads the rules into `s.rules`: the file `named` (--rules), else
// BRIMLET.RUL beside the configuration file when there is one. Without a
// rules file nothing changes.
void read_rules(settings& s, const std::optional<std::string>& named);
// What is wrong with the rules as a run would use them: each bad line, a
// file that cannot be read, a hold directory that is missing or is one of
// the board's own; one line each, naming the file and the line.
std::vector<std::string> judge_rules(const settings& s);
// What --check warns of in the rules without stopping a run: an exec line
// whose program, named by its path, is not there.
std::vector<std::string> rules_warnings(const settings& s);
// The same for the route lines: a route directory that is missing or no
// directory, added to `out`.
void judge_routes(const settings& s, std::vector<std::string>& out);
// For a send: the rules only as far as a repair needs them (where the hold
// directory is, so that a receive's record naming held files is finished),
// and none at all when a receive would refuse them; a send stops on no rule.
void read_rules_for_repair(settings& s, const std::optional<std::string>& named);

// The usage that --help prints.
std::string usage();

// brimlet --check: reads the configuration and the options as a run would,
// says what each value means on this host and what is wrong with it, and
// changes nothing. Returns 0 when a run would work, else 1.
int check_configuration(const command_line& c);

// brimlet --status: what waits in the board's packet files and for whom, what
// an interrupted run left and what the next run does with it, what was set
// aside, the sent notes and, with --log, the last run's closing line. Reads
// only. Returns 1 when something waits for the sysop, else 0.
int board_status(const command_line& c);

// Takes the lock on "BRIMLET.LCK" in the data directory, waiting for another
// run up to `wait_ms`, telling the sysop once. Stops the run when it cannot
// be had.
disk::run_lock lock_data_dir(const settings& s, int wait_ms);

// Stops the run when a file of the board that this run would use is there
// but is no regular file of its directory (a FIFO, a device, a socket, a
// directory, a link out of it), before the run waits for, opens or changes
// anything.
void refuse_odd_board_files(const settings& s, bool receiving);

// Finishes or undoes what a run that died left recorded in the data
// directory. Returns a packet it left whole in P0.NET, if any. Stops the run
// when the repair needs the sysop or fails.
// `lock` is the run's, when it holds one: a send it records comes first.
void repair_first(const settings& s, disk::run_lock* lock = nullptr);

// A whole run: banner, configuration, options, one job, closing line.
// Returns the exit status.
int run(const std::vector<std::string>& args);
