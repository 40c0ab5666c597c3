// A soak: six boards take turns with a stand-in for the network software,
// sending files to each other and receiving them (each board with its own
// options, --keep, --dupes or /F, and half its runs with another board's
// options or a dry run, as when a sysop's cron line and a hand run differ),
// with runs killed at random moments and two runs at once on one board. The network software's turn comes between runs, as the README has
// it: it takes each P0.NET (deleting it) and appends the packets for other
// boards to their EXTERNAL.NET, making a new one where a receive deleted it
// (which on ext4 often gets the freed inode number back); it deletes
// LOCAL.NET, as the board would once it read the mail.
//
// An oracle of its own (it parses the packet files itself) tracks every file
// sent, each with unique content, and at the end, after clean runs to
// settle, checks that each was carried once and arrived once at its board,
// whole, that nothing was left behind, and that no run that was not killed
// ended with status 1 (a repair asking for the sysop, above all).
//
// SOAK_SECONDS (default 5) bounds it, SOAK_SEED picks the seed (printed with
// every failure); `make soak` runs it for 300 seconds. SOAK_RULES=1 puts the
// board's rules of the exactly-once checks (rules_fixture.h) in force on
// boards 2, 4 and 6: there a file from a sender the rules refuse is held,
// once, with its text beside it, and never received; board 5's .ZIP files
// land in area/; each landed file has its line in its directory's
// FILES.BBS and its hook run to its end; and each file from @5 and @6 is
// told of in one receipt for each time it was carried there.
#include <gtest/gtest.h>

#include "harness.h"

#ifndef _WIN32

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "oracle_packets.h"
#include "rules_fixture.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct sent_file {
  int from = 0, to = 0;
  std::string name, content;
  bool confirmed = false;  // a run said it was sent
  // The network software took its packet from a board whose last run was
  // killed before any run said it was sent: the sysop sends it again, so it
  // may go out twice. Everything else goes out exactly once.
  bool may_go_twice = false;
  int carried = 0;
  // Lines of receipts that tell of it, taken from a board not in doubt, and
  // from one in doubt (a pass that may yet be undone and made again).
  int receipted = 0, receipted_in_doubt = 0;
};

struct board {
  int number = 0;
  std::string dir;
  std::vector<std::string> receive_args;
  bool dupes = false;  // some run on it had --dupes, so BRIMLET.DUP may stay
  std::vector<int> unsent;  // files whose send no run has confirmed yet
  bool in_doubt = false;    // its last run was killed; no run has ended well since
  bool rules = false;       // the board's rules are in force, holding in held/
};

std::uint64_t env_number(const char* name, std::uint64_t otherwise) {
  const char* s = std::getenv(name);
  return s && *s ? std::strtoull(s, nullptr, 10) : otherwise;
}

// The ways a board's receive runs: one per board, and any of them (or a dry
// run, which changes nothing) for half of the runs.
const std::vector<std::vector<std::string>> styles = {
    {}, {"--keep"}, {"--dupes"}, {"/F"}, {"/F", "--keep", "--dupes"}, {"--keep", "--dupes"}};

class soak {
 public:
  soak(std::uint64_t seed, bool rules) : rng_(seed) {
    for (int n = 1; n <= 6; ++n) {
      board b;
      b.number = n;
      b.dir = root_ / ("n" + std::to_string(n));
      b.receive_args = styles[size_t(n - 1)];
      b.dupes = std::find(b.receive_args.begin(), b.receive_args.end(), "--dupes") !=
                b.receive_args.end();
      make_dir(b.dir);
      make_dir(b.dir + "/data");
      make_dir(b.dir + "/rcv");
      write_file(b.dir + "/BRIMLET.CFG", "Node number @" + std::to_string(n) +
                                             "\r\nData directory @data\\\r\nReceive directory @rcv\\\r\n");
      b.rules = rules && n % 2 == 0;
      if (b.rules) {
        write_file(b.dir + "/BRIMLET.RUL", board_rules_fixture(2, 0).rules);
        make_dir(b.dir + "/held");
        make_dir(b.dir + "/area");
      }
      boards_.push_back(b);
    }
  }

  void run_for(double seconds) {
    auto until = clock_type::now() + std::chrono::duration<double>(seconds);
    while (clock_type::now() < until && problems_.size() < 5) step();
    settle();
    check();
  }

  std::string summary() const {
    return std::to_string(runs_) + " runs, " + std::to_string(killed_) + " killed, " +
           std::to_string(overlaps_) + " times two at once, " + std::to_string(turns_) +
           " turns of the network software, " + std::to_string(files_.size()) + " files sent" +
           (held_ ? ", " + std::to_string(held_) + " of them held" : "") +
           (routed_ ? ", " + std::to_string(routed_) + " routed" : "") +
           (receipts_ ? ", " + std::to_string(receipts_) + " receipts" : "");
  }

  std::vector<std::string> problems_;

 private:
  temp_dir root_;
  std::mt19937_64 rng_;
  std::vector<board> boards_;
  std::vector<sent_file> files_;
  long runs_ = 0, killed_ = 0, overlaps_ = 0, turns_ = 0, held_ = 0, routed_ = 0, receipts_ = 0;
  bool receipt_cut_ = false;  // some receipt left files out: too long to tell of them all
  double typical_run_ms_ = 5;  // how long an unkilled run took, smoothed

  int pick(int n) { return int(rng_() % unsigned(n)); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

  void problem(const std::string& what) { problems_.push_back(what); }

  // A receive with the board's own options, or with other ones: a rerun
  // after a kill must leave what one clean run leaves whatever it is given.
  std::vector<std::string> receive_args(board& b) {
    if (chance(0.5)) return b.receive_args;
    if (chance(0.1)) return {"--dry-run"};
    const std::vector<std::string>& a = styles[size_t(pick(int(styles.size())))];
    if (std::find(a.begin(), a.end(), "--dupes") != a.end()) b.dupes = true;
    return a;
  }

  // A run on board `b`, with a kill at a random moment within a typical
  // run's time when `kill` is set. Its output, or status -1 when killed.
  struct running {
    started p;
    board* b;
    std::vector<std::string> args;
    bool kill = false;
    clock_type::time_point at;
  };

  running start(board& b, const std::vector<std::string>& args, bool kill) {
    run_options opt;
    opt.timeout_seconds = 300;
    ++runs_;
    return running{start_program(brimlet_exe(), b.dir, args, opt), &b, args, kill,
                   clock_type::now()};
  }

  // Waits for a run; `in_doubt` tells whether its board is in doubt after it
  // (two runs at once: which took the lock first is not known, so the board
  // is in doubt when either was killed).
  run_result finish(running& r, bool* killed = nullptr) {
    run_result out = wait_program(r.p);
    if (killed) *killed = out.status == -1;
    if (out.status == -1) {
      ++killed_;
      r.b->in_doubt = true;
      return out;
    }
    double ms = std::chrono::duration<double, std::milli>(clock_type::now() - r.at).count();
    if (!r.kill) typical_run_ms_ = typical_run_ms_ * 0.9 + ms * 0.1;
    if (!killed) r.b->in_doubt = false;
    if (out.status != 0) {
      std::string args;
      for (const std::string& a : r.args) args += " " + a;
      std::string said = out.out.compare(0, banner.size(), banner) == 0 ? out.out.substr(banner.size()) : out.out;
      problem("a run on board @" + std::to_string(r.b->number) + " (brimlet" + args +
              ") ended with status " + std::to_string(out.status) + ":" + said);
    }
    return out;
  }

  void kill_later(std::vector<running*> rs) {
    double ms = std::uniform_real_distribution<double>(0, typical_run_ms_ * 1.3)(rng_);
    struct timespec ts = {time_t(ms / 1000), long(std::fmod(ms, 1000.0) * 1e6)};
    ::nanosleep(&ts, nullptr);
    for (running* r : rs)
      if (r->kill) ::kill(pid_t(r->p.pid), SIGKILL);
  }

  // A new file for another board, or one whose send was not confirmed.
  std::vector<std::string> send_args(board& b, int& id) {
    if (!b.unsent.empty() && chance(0.8)) {
      id = b.unsent.front();
    } else {
      sent_file f;
      f.from = b.number;
      do f.to = 1 + pick(int(boards_.size()));
      while (f.to == b.number);
      id = int(files_.size());
      char name[16];
      // Board 5's .ZIP files are routed on the boards with rules.
      std::snprintf(name, sizeof name, "S%06d.%s", id, b.number == 5 && chance(0.5) ? "ZIP" : "TXT");
      f.name = name;
      size_t size = chance(0.05) ? size_t(pick(30000)) : size_t(pick(2000));
      f.content = f.name + " from @" + std::to_string(f.from) + " to @" + std::to_string(f.to) + "\r\n";
      while (f.content.size() < size) f.content += char('a' + pick(26));
      write_file(b.dir + "/" + f.name, f.content);
      files_.push_back(f);
      b.unsent.push_back(id);
    }
    return {files_[size_t(id)].name, "/N" + std::to_string(files_[size_t(id)].to)};
  }

  void sent_if_said(board& b, int id, const run_result& r) {
    if (r.out.find("sent to node") == std::string::npos) return;
    files_[size_t(id)].confirmed = true;
    std::erase(b.unsent, id);
  }

  void step() {
    long killed_before = killed_;
    board& b = boards_[size_t(pick(int(boards_.size())))];
    int what = pick(10);
    if (what < 4) {  // a send
      int id = -1;
      running r = start(b, send_args(b, id), chance(0.35));
      if (r.kill) kill_later({&r});
      sent_if_said(b, id, finish(r));
    } else if (what < 8) {  // a receive
      running r = start(b, receive_args(b), chance(0.35));
      if (r.kill) kill_later({&r});
      finish(r);
    } else {  // two runs at once: a send and a receive, one perhaps killed
      ++overlaps_;
      int id = -1;
      running s = start(b, send_args(b, id), chance(0.2));
      running r = start(b, receive_args(b), chance(0.2));
      if (s.kill || r.kill) kill_later({&s, &r});
      bool s_killed = false, r_killed = false;
      sent_if_said(b, id, finish(s, &s_killed));
      finish(r, &r_killed);
      b.in_doubt = s_killed || r_killed;
    }
    // The network software's turn comes more often right after a kill: the
    // states that only its turn can make are what a soak is for.
    if (chance(killed_ > killed_before ? 0.7 : 0.3)) network_turn();
  }

  int file_of(const oracle::wire_packet& p) {
    std::string n = p.name();
    if (n.size() != 11 || n[0] != 'S' || (n.compare(7, 4, ".TXT") != 0 && n.compare(7, 4, ".ZIP") != 0))
      return -1;
    int id = std::atoi(n.substr(1, 6).c_str());
    return id >= 0 && size_t(id) < files_.size() ? id : -1;
  }

  void network_turn() {
    ++turns_;
    for (board& b : boards_) {
      std::string p0 = b.dir + "/data/P0.NET";
      std::optional<std::string> bytes = read_file(p0);
      if (bytes) {
        oracle::split_file s = oracle::split(*bytes);
        if (s.cut && !b.in_doubt)
          problem("P0.NET of board @" + std::to_string(b.number) + " ends in a packet cut short at " +
                  std::to_string(s.whole) + " of " + std::to_string(bytes->size()) + " bytes");
        for (const oracle::wire_packet& p : s.packets) {
          if (!p.is_file()) receipt_taken(b, p);
          if (!p.is_file() || p.is_done()) continue;  // passed on done, or mail: dropped
          int id = file_of(p);
          if (id < 0 || p.tonode < 1 || p.tonode > boards_.size()) {
            problem("P0.NET of board @" + std::to_string(b.number) + " holds a packet nobody sent, named " + p.name());
            continue;
          }
          if (int(p.tonode) == b.number) {
            // Refused by the board's rules: passed on unchanged, as it should be.
            if (b.rules && fixture_refuses(std::uint16_t(p.fromnode), p.data().size())) continue;
            if (!b.in_doubt)
              problem("board @" + std::to_string(b.number) + " passed on a file packet for itself unmarked: " + p.name());
            continue;
          }
          sent_file& f = files_[size_t(id)];
          if (!f.confirmed && b.in_doubt) f.may_go_twice = true;
          ++f.carried;
          std::string in = boards_[p.tonode - 1].dir + "/data/EXTERNAL.NET";
          write_file(in, read_file(in).value_or("") + p.bytes);
        }
        std::remove(p0.c_str());
      }
      std::remove((b.dir + "/data/LOCAL.NET").c_str());
    }
  }

  // A mail the network software takes from board `b`: a receipt from a board
  // with rules to @5 or @6, each line telling of a file it sent there.
  void receipt_taken(const board& b, const oracle::wire_packet& p) {
    const std::string title = "\x03" "2Brimlet v1.10 receipt\x03" "0";
    if (p.maintype != 2 || p.text.compare(0, title.size() + 1, title + '\0') != 0) return;
    std::string at = "a receipt from @" + std::to_string(b.number) + " to @" + std::to_string(p.tonode);
    if (!b.rules || !fixture_receipts(std::uint16_t(p.tonode))) return problem(at + ", which no rule asks for");
    ++receipts_;
    std::string head = "What became of the files system @" + std::to_string(p.tonode) + " sent:\r\n";
    size_t from = p.text.find(head);
    if (from == std::string::npos) return problem(at + " says nothing of the files");
    from += head.size();
    for (size_t end; (end = p.text.find("\r\n", from)) != std::string::npos && end > from; from = end + 2) {
      std::string line = p.text.substr(from, end - from);
      if (line.find(" more files left out of this receipt)") != std::string::npos) {
        receipt_cut_ = true;
        continue;
      }
      oracle::wire_packet named;
      named.text = line.substr(0, line.find(' ')) + std::string(13, '\0');
      int id = file_of(named);
      sent_file* f = id < 0 ? nullptr : &files_[size_t(id)];
      if (!f || f->from != int(p.tonode) || f->to != b.number) {
        problem(at + " tells of a file it was not sent: " + line);
        continue;
      }
      bool held = fixture_refuses(std::uint16_t(f->from), f->content.size());
      std::string size = " " + std::to_string(f->content.size()) + " bytes  CRC-32 ";
      bool fits = line.find(size) != std::string::npos &&
                  (held ? line.find("  refused: ") != std::string::npos &&
                              line.compare(line.size() - 20, 20, "(held for the sysop)") == 0
                        : line.find("  received") != std::string::npos ||
                              line.find("  a duplicate of a file received before") != std::string::npos);
      if (!fits) problem(at + " says the wrong thing of " + f->name + ": " + line);
      ++(b.in_doubt ? f->receipted_in_doubt : f->receipted);
    }
  }

  // Every file the sysop was not told was sent goes again, then the network
  // software and a receive on every board take turns until all is carried.
  void settle() {
    for (board& b : boards_) {
      for (int tries = 0; !b.unsent.empty() && tries < 100; ++tries) {
        int id = b.unsent.front();
        running r = start(b, {files_[size_t(id)].name, "/N" + std::to_string(files_[size_t(id)].to)}, false);
        run_result out = finish(r);
        sent_if_said(b, id, out);
        if (out.status != 0) break;
      }
    }
    for (int round = 0; round < 3; ++round) {
      network_turn();
      for (board& b : boards_) {
        running r = start(b, b.receive_args, false);
        finish(r);
      }
    }
    network_turn();
  }

  // The files a board holds, each with its text beside it: a text alone,
  // or a file without one, is a problem.
  void held_copies(const board& b, std::map<std::string, std::vector<std::string>>& copies) {
    std::vector<std::string> names = list_dir(b.dir + "/held");
    std::set<std::string> all(names.begin(), names.end());
    const std::string why = "Refused file packet from system @";
    for (const std::string& name : names) {
      std::string at = "@" + std::to_string(b.number) + " held/" + name;
      bool text = name.size() > 4 && name.compare(name.size() - 4, 4, ".WHY") == 0;
      if (text) {
        if (!all.count(name.substr(0, name.size() - 4))) problem(at + " stands without its file");
        continue;
      }
      std::string said = read_file(b.dir + "/held/" + name + ".WHY").value_or("");
      if (said.compare(0, why.size(), why) != 0 || said.find("\r\nHeld as: " + name + "\r\n") == std::string::npos)
        problem(at + " has no text beside it that says why: " + said);
      copies[read_file(b.dir + "/held/" + name).value_or("")].push_back(at);
      ++held_;
    }
  }

  // The sent file whose bytes these are, or none.
  const sent_file* file_with(const std::string& bytes) const {
    for (const sent_file& f : files_)
      if (f.content == bytes) return &f;
    return nullptr;
  }

  // On a board with rules, each landed file in rcv/ and area/ has its line
  // in that directory's list, naming its size and sender (one a landing: a
  // routed file replaced by a second copy has two), and no line names a
  // file not there; each has had its hook run to its end, with R 0 once a
  // landing at most (again only with R 1, after a run cut short), and no
  // hook ran for anything else.
  void lists_and_hooks(const board& b) {
    std::string on = "board @" + std::to_string(b.number);
    std::map<std::string, std::vector<std::string>> hooks;  // "NAME|FROM" -> R of each run
    std::istringstream calls(read_file(b.dir + "/" + hook_calls).value_or(""));
    for (std::string l; std::getline(calls, l);) {
      size_t bar = l.rfind('|');
      hooks[l.substr(0, bar)].push_back(bar == std::string::npos ? "" : l.substr(bar + 1));
    }
    static const std::regex line_form(R"(^(\S+) +(\d+) \d\d-\d\d-\d\d  from @(\d+)\r$)");
    for (const std::string& dir : std::vector<std::string>{"rcv", "area"}) {
      std::string in = on + " " + dir + "/";
      std::map<std::string, std::vector<std::pair<std::string, std::string>>> lines;  // name -> size, from
      std::istringstream list(read_file(b.dir + "/" + dir + "/" + list_name).value_or(""));
      std::smatch m;
      for (std::string l; std::getline(list, l);) {
        if (!std::regex_match(l, m, line_form)) {
          problem(in + list_name + " holds a line of another form: " + l);
          continue;
        }
        lines[m[1]].push_back({m[2], m[3]});
      }
      for (const std::string& name : list_dir(b.dir + "/" + dir)) {
        if (name == list_name) continue;
        const sent_file* f = file_with(read_file(b.dir + "/" + dir + "/" + name).value_or(""));
        if (!f) continue;  // a problem already
        std::vector<std::pair<std::string, std::string>> got = lines[name];
        lines.erase(name);
        size_t most = dir == "area" ? size_t(f->carried) : 1;
        std::pair<std::string, std::string> want = {std::to_string(f->content.size()), std::to_string(f->from)};
        if (got.empty() || got.size() > most || std::count(got.begin(), got.end(), want) != long(got.size()))
          problem(in + list_name + " has " + std::to_string(got.size()) + " lines for " + name +
                  " from @" + want.second + " of " + want.first + " bytes");
        std::vector<std::string> runs = hooks[name + "|" + want.second];
        hooks.erase(name + "|" + want.second);
        if (runs.empty() || size_t(std::count(runs.begin(), runs.end(), "0")) > most ||
            std::count(runs.begin(), runs.end(), "0") + std::count(runs.begin(), runs.end(), "1") !=
                long(runs.size()))
          problem(on + ": the hook of " + dir + "/" + name + " ran " + std::to_string(runs.size()) + " times");
      }
      for (const auto& [name, l] : lines) problem(in + list_name + " lists " + name + ", which is not there");
    }
    for (const auto& [key, runs] : hooks) problem(on + ": a hook ran for " + key + ", which did not land");
  }

  void check() {
    // What the receive directories hold, by content.
    std::map<std::string, std::vector<std::string>> copies;
    for (const board& b : boards_) {
      for (const std::string& dir : std::vector<std::string>{"rcv", "area"}) {
        if (!b.rules && dir == "area") continue;
        std::string at = "@" + std::to_string(b.number) + (dir == "rcv" ? " " : " area/");
        for (const std::string& name : list_dir(b.dir + "/" + dir))
          if (!b.rules || name != list_name)
            copies[read_file(b.dir + "/" + dir + "/" + name).value_or("")].push_back(at + name);
      }
      if (b.rules) held_copies(b, copies);
      std::set<std::string> allowed = {"BRIMLET.LCK", "BRIMLET.SNT"};
      if (b.dupes) allowed.insert("BRIMLET.DUP");
      for (const std::string& name : list_dir(b.dir + "/data"))
        if (!allowed.count(name))
          problem("board @" + std::to_string(b.number) + " keeps data/" + name + " after settling");
    }
    size_t twice = 0;
    for (size_t id = 0; id < files_.size(); ++id) {
      sent_file& f = files_[id];
      int most = f.may_go_twice ? 2 : 1;
      twice += f.carried == 2;
      std::string what = f.name + " from @" + std::to_string(f.from) + " to @" + std::to_string(f.to);
      if (f.carried < 1 || f.carried > most)
        problem(what + " was carried " + std::to_string(f.carried) + " times");
      std::vector<std::string> got = copies[f.content];
      copies.erase(f.content);
      bool rules = boards_[size_t(f.to - 1)].rules;
      bool held = rules && fixture_refuses(std::uint16_t(f.from), f.content.size());
      bool routed = rules && !held && fixture_routes(std::uint16_t(f.from), f.name);
      routed_ += routed;
      std::string stem = "@" + std::to_string(f.to) + (held ? " held/" : routed ? " area/" : " ") +
                         f.name.substr(0, 8);
      long here = std::count_if(got.begin(), got.end(),
                                [&](const std::string& c) { return c.compare(0, stem.size(), stem) == 0; });
      if (here < 1 || here > std::min(most, f.carried) || size_t(here) != got.size()) {
        std::string where;
        for (const std::string& c : got) where += " " + c;
        problem(what + ", carried " + std::to_string(f.carried) + " times, arrived as" +
                (where.empty() ? " nothing" : where));
      }
      // Told of once each time it came, in a pass that stood; a receipt of
      // a pass undone, taken before its rerun, once more.
      if (rules && fixture_receipts(std::uint16_t(f.from)) &&
          (f.receipted > f.carried || (!receipt_cut_ && f.receipted + f.receipted_in_doubt < f.carried)))
        problem(what + ", carried " + std::to_string(f.carried) + " times, was told of in " +
                std::to_string(f.receipted) + " receipts, and " + std::to_string(f.receipted_in_doubt) +
                " more taken while the board was in doubt");
    }
    for (const board& b : boards_)
      if (b.rules) lists_and_hooks(b);
    for (const auto& [bytes, where] : copies)
      for (const std::string& w : where)
        problem("a received file of " + std::to_string(bytes.size()) + " bytes that nobody sent: " + w);
    if (twice) std::printf("soak: %zu files went out twice, taken while their send was in doubt\n", twice);
  }
};

void soak_for(double seconds) {
  std::uint64_t seed = env_number("SOAK_SEED", 16);
  bool rules = env_number("SOAK_RULES", 0) == 1;
  soak s(seed, rules);
  s.run_for(seconds);
  std::printf("soak: seed %llu%s, %s\n", (unsigned long long)seed,
              rules ? ", the board's rules on boards 2, 4 and 6" : "", s.summary().c_str());
  std::string all;
  for (const std::string& p : s.problems_) all += "\n" + p;
  EXPECT_TRUE(s.problems_.empty()) << "SOAK_SEED=" << seed << ", " << s.summary() << all;
}

}  // namespace

TEST(Soak, BoardsTakingTurnsWithTheNetworkLoseDoubleAndStopNothing) {
  soak_for(double(env_number("SOAK_SECONDS", 5)));
}

#else

TEST(Soak, BoardsTakingTurnsWithTheNetworkLoseDoubleAndStopNothing) {
  GTEST_SKIP() << "POSIX only: runs are killed with SIGKILL at random moments";
}

#endif
