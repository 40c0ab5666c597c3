#include "packet/board.h"

#include <algorithm>

#include "base/console.h"
#include "platform/disk.h"

namespace board {

namespace {

// Received files go into the receive directory beside the report and their
// own temporary files; the data directory holds what the network software
// and this program share.
constexpr entry table[] = {
    {file::report, "BRIMLET.TMP", dir::receive, writer::program, shape::name, use::receive,
     false, false},
    {file::temp, ".brimlet-", dir::receive, writer::program, shape::prefix, use::receive, false,
     false},
    {file::received, "", dir::receive, writer::program, shape::any, use::receive, true, false},

    {file::outbound, "P0.NET", dir::data, writer::both, shape::name, use::every_run, false, true},
    {file::inbound, "EXTERNAL.NET", dir::data, writer::network_software, shape::name,
     use::receive, false, true},
    {file::local, "LOCAL.NET", dir::data, writer::both, shape::name, use::receive_mail, false,
     true},
    {file::record, "BRIMLET.JNL", dir::data, writer::program, shape::name, use::every_run, false,
     true},
    {file::record_temp, "BRIMLET.JN$", dir::data, writer::program, shape::name, use::every_run,
     false, false},
    {file::claimed, "BRIMLET.INB", dir::data, writer::program, shape::name, use::receive, false,
     false},
    {file::sent_notes, "BRIMLET.SNT", dir::data, writer::program, shape::name, use::every_run,
     false, false},
    {file::lock, "BRIMLET.LCK", dir::data, writer::program, shape::name, use::every_run, false,
     true},
    {file::dupes, "BRIMLET.DUP", dir::data, writer::program, shape::name, use::receive_dupes,
     false, true},
    {file::dupes_temp, "BRIMLET.DU$", dir::data, writer::program, shape::name,
     use::receive_dupes, false, false},
    {file::dupes_damaged, "BRIMLET.DBD", dir::data, writer::program, shape::name,
     use::receive_dupes, false, false},
    {file::set_aside, "EXTERNAL.Bnn", dir::data, writer::program, shape::numbered, use::receive,
     false, false},
    {file::hooks, "BRIMLET.HOK", dir::data, writer::program, shape::name, use::receive, false,
     false},
    {file::hooks_temp, "BRIMLET.HO$", dir::data, writer::program, shape::name, use::receive,
     false, false},

    {file::config, "BRIMLET.CFG", dir::option, writer::nobody, shape::name, use::every_run, false,
     false, &settings::config},
    {file::log, "", dir::option, writer::program, shape::name, use::named, false, true,
     &settings::logfile},
};

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::span<const entry> entries() { return table; }

const entry& entry_of(file f) {
  return *std::find_if(std::begin(table), std::end(table), [f](const entry& e) { return e.id == f; });
}

std::string path_in(file f, const std::string& datadir, const std::string& rcvdir, int number) {
  const entry& e = entry_of(f);
  std::string name = e.name;
  if (e.form == shape::numbered && number > 0)
    name = name.substr(0, name.size() - 2) + strf("%02d", number);
  switch (e.where) {
    case dir::receive:
      return rcvdir + name;
    case dir::data:
      return datadir + name;
    case dir::option:
      break;
  }
  return name;
}

std::string path(file f, const settings& s, int number) {
  const entry& e = entry_of(f);
  if (e.option) return s.*e.option;
  return path_in(f, s.datadir, s.rcvdir, number);
}

bool has_form(const entry& e, std::string_view name) {
  std::string n = disk::fold_case(std::string(name));
  std::string own = disk::fold_case(e.name);
  switch (e.form) {
    case shape::name:
      return n == own;
    case shape::numbered: {
      std::size_t stem = own.size() - 2;
      return n.size() == own.size() && n.compare(0, stem, own, 0, stem) == 0 && digit(n[stem]) &&
             digit(n[stem + 1]);
    }
    case shape::prefix:
      return n.compare(0, own.size(), own) == 0;
    case shape::any:
      return !n.empty();
  }
  return false;
}

bool used_by(const entry& e, const settings& s, bool receiving) {
  switch (e.used) {
    case use::every_run:
      return true;
    case use::receive:
      return receiving;
    case use::receive_mail:
      return receiving && s.globalfeedback;
    case use::receive_dupes:
      return receiving && s.dupes;
    case use::named:
      return e.option && !(s.*e.option).empty();
  }
  return false;
}

std::string temp_prefix(long pid) { return strf("%s%ld-", entry_of(file::temp).name, pid); }

std::string temp_name(const std::string& prefix, int n) {
  return prefix + std::to_string(n) + ".tmp";
}

bool is_temp_prefix(std::string_view p) {
  std::string_view lead = entry_of(file::temp).name;
  if (p.size() < lead.size() + 2 || p.substr(0, lead.size()) != lead || p.back() != '-')
    return false;
  return std::all_of(p.begin() + std::ptrdiff_t(lead.size()), p.end() - 1, digit);
}

bool is_temp_name(std::string_view prefix, std::string_view name) {
  return name.size() > prefix.size() + 4 && name.substr(0, prefix.size()) == prefix &&
         name.substr(name.size() - 4) == ".tmp";
}

}  // namespace board
