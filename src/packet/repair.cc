/*
 * Finishes or undoes the work of a run that died, going by the record it left. repair reads the
 * record, stops when it names a path that is not this board's, then completes a committed pass or
 * takes an uncommitted one back, settles appended packets and removes temporary files. The record
 * is dropped last, after all of that succeeded, so a repair that is itself cut off is taken up by
 * the next run. With look_only it judges without changing the board, and look_at_left_runs uses
 * that to tell what the next run will do.
 */
#include "packet/repair.h"

#include "base/console.h"
#include "packet/appended.h"
#include "packet/board.h"
#include "packet/hook_journal.h"
#include "packet/packet_file.h"
#include "packet/record_after.h"
#include "packet/record_steps.h"
#include "packet/send_slot.h"
#include "platform/whole_file.h"

disk::result finish_hand_over(const pass_step& p) {
  if (disk::rename_new(p.inbound, p.out.host) == disk::rename_result::done) return {};
  // An error may come after the rename took.
  disk::host_status st = disk::status(p.out.host);
  // The claimed file's id under P0.NET's name, with its old name gone, shows that the rename was
  // made. Otherwise the bytes are appended to P0.NET below.
  if (st.state == disk::host_status::present && st.id == p.inbound_id &&
      disk::status(p.inbound).state == disk::host_status::missing)
    return {};
  packet_appender out;
  packet_reader in{disk::open(p.inbound, disk::open_for::board)};
  if (!in.f.is_open()) return disk::result::failed(in.f.why());
  if (disk::result opened = open_append(p.out.host.str(), out); !opened) return opened;
  disk::result r;
  // The largest count there is asks for the whole file. The callback cannot stop the reading, so
  // it tests `r` itself: after a failed append no later piece may land behind the gap.
  in.take(~std::uint64_t(0), [&](std::span<const std::uint8_t> piece) {
    if (r) r = append(out, piece);
  });
  // A read that broke off leaves before the commit and the remove, so the claimed file still holds
  // its packets.
  if (in.failed) return disk::result::failed(in.why);
  if (!r) return r;
  if (r = commit(out); !r) return r;
  return disk::remove(p.inbound);
}

namespace {

// Undoes a pass that did not commit. False on an I/O error; sets
// needs_sysop when P0.NET holds what this run cannot account for.
disk::result undo_pass(const pass_step& p, const board_files& b, const disk::host_path_t& record,
                       repair_outcome& out, bool look_only) {
  if (p.hand_over) return {};  // P0.NET was never written to
  // The file the pass read: claimed, or put back as EXTERNAL.NET.
  disk::host_path_t inbound;
  // The file is known by device and inode, not by name: an EXTERNAL.NET made since the claim has
  // another id and is passed over.
  for (int k = 0; k < 2; ++k) {
    disk::host_path_t candidate = k == 0 ? p.inbound : disk::absolute(board::host_of(b.external));
    disk::host_status in = disk::status(candidate);
    // An error is not taken for absence, which would read as a complete pass and leave P0.NET
    // uncut.
    if (in.state == disk::host_status::error) return disk::result::failed();
    if (in.state == disk::host_status::present && in.id == p.inbound_id) {
      inbound = candidate;
      break;
    }
  }
  if (inbound.empty()) return {};  // it went after a complete pass
  // There is nothing to cut when P0.NET is not there, is another file, or is no longer than at the
  // start: with a start of 1200 and a size of 1200, the run had appended nothing yet.
  disk::host_status o = disk::status(p.out.host);
  if (o.state == disk::host_status::error) return disk::result::failed();
  // P0.NET taken by the network software: what it held of the pass went out
  // with it, and the pass is made again from the start.
  if (o.state != disk::host_status::present || !(o.id == p.out.id) || o.size <= p.out.start)
    return {};
  std::optional<disk::failure> why;
  switch (tail_is_pass(p, inbound, why)) {
    case tail_check::error:
      return disk::result::failed(why);
    case tail_check::foreign_from_start:
      return {};  // a new P0.NET that took the old one's inode number
    case tail_check::not_ours:
      // A good result is returned with this state set, so the caller has to look at out.state
      // before it changes more.
      out.state = repair_outcome::needs_sysop;
      out.message = strf(
          "\r\n\r\nError, an interrupted run was passing on %s, and %s no longer ends with its "
          "packets. Nothing was changed: from byte %llu it holds the start of the run's packets and "
          "then another program's; check them, and keep %s until a run finishes with it "
          "(without it the packets would pass on twice)",
          inbound.c_str(), p.out.host.c_str(), (unsigned long long)p.out.start, record.c_str());
      return {};
    case tail_check::ours:
      break;
  }
  if (look_only) return {};
  disk::file f = disk::open(p.out.host, disk::open_for::update);
  if (!f.is_open()) return disk::result::failed(f.why());
  // With a start of 1200 and a size of 5000, the last 3800 bytes go, and the pass can be made
  // again without doubling its packets.
  if (disk::result r = cut_to(f, p.out.start); !r) return r;
  out.state = repair_outcome::repaired;
  out.message += strf("\r\n\r\nPut %s back as it was before an interrupted run", p.out.host.c_str());
  return {};
}


// Can be run again after a cut: the claimed file and the temporary dupes file are each looked for
// first, so a move already made is passed over. The sync comes before the record is dropped.
disk::result finish_pass(const pass_step& p, const board_files& b) {
  if (disk::status(p.inbound).state == disk::host_status::present) {
    disk::result r = p.hand_over ? finish_hand_over(p) : disk::remove(p.inbound);
    if (!r) return r;
  }
  disk::host_path_t dupes_temp = host_in(b, board::file::dupes_temp);
  if (disk::status(dupes_temp).state == disk::host_status::present)
    if (disk::result r = disk::rename(dupes_temp, host_in(b, board::file::dupes)); !r) return r;
  return disk::sync_dir(b.datadir);
}

// False when one is still there: the record stays, and the next run tries again.
bool remove_leftovers(const run_record& r) {
  bool ok = r.report.empty() || removed(r.report);
  // Without a prefix the run's temporary files cannot be told from others, so no directory is
  // searched.
  if (r.leftovers_prefix.empty()) return ok;
  std::vector<disk::host_path_t> dirs = r.more_leftovers;
  dirs.insert(dirs.begin(), r.leftovers_dir);
  for (const disk::host_path_t& dir : dirs) {
    // A directory that cannot be read, wholly or in part, may hold some: the
    // record stays too.
    auto names = disk::entries(dir);
    if (!names) return false;
    for (const std::string& name : *names) {
      // One file that will not go does not spare the others, but it makes the result false.
      if (board::is_temp_name(r.leftovers_prefix, name)) ok = removed(disk::join(dir, name)) && ok;
    }
  }
  return ok;
}

}  // namespace

// Has to come before anything acts on `r`: stray_path also respells the record's paths, and
// comparisons such as drop_placed's with the route directories count on that. True means stop and
// keep the record.
bool names_a_stray(run_record& r, const board_files& b, const disk::host_path_t& where,
                   repair_outcome& out) {
  std::string stray = stray_path(r, b);
  if (stray.empty()) return false;
  out.state = repair_outcome::needs_sysop;
  out.message = strf(
      "\r\n\r\nError, the run record %s names %s, which is not one of this board's files. "
      "Nothing was changed: check where that path leads; once it reaches this board's directory "
      "again, the next run finishes the interrupted one (without the record it would stay half "
      "done)",
      where.c_str(), stray.c_str());
  return true;
}

repair_outcome repair(const std::string& dos_path, const board_files& board, bool look_only) {
  repair_outcome out;
  disk::host_path_t host = disk::absolute(board::host_of(dos_path));
  if (!look_only) {
    // A record that only showed a send is written unsynced, so a power cut
    // may leave its temporary file (BRIMLET.JN$) behind.
    disk::host_path_t temp(host.str().substr(0, host.str().size() - 1) + "$");
    if (disk::status(temp).state == disk::host_status::present) disk::remove(temp);
  }
  std::string text;
  disk::whole got = disk::read_whole(host, text);
  switch (got.state) {
    case disk::whole_read::missing:
      return out;
    case disk::whole_read::failed:
    case disk::whole_read::too_large:
      out.state = repair_outcome::failed;
      out.why = got.why;
      out.message = strf("\r\n\r\nError, unable to read %s; nothing was changed", host.c_str());
      return out;
    case disk::whole_read::done:
      break;
  }
  std::optional<run_record> r = decode_record(text);
  if (!r && look_only) return out;  // cut short: a run just removes it
  if (r) {
    if (names_a_stray(*r, board, host, out)) return out;
    if (look_only) {
      // A repair that may change things takes the receipts back before it checks P0.NET's tail. A
      // look cannot, so it leaves the tail unjudged while receipts_stand holds.
      if (r->pass && !r->committed && !receipts_stand(*r)) {
        disk::result undone = undo_pass(*r->pass, board, host, out, true);
        if (!undone) {
          out.state = repair_outcome::failed;
          out.why = undone.why();
        }
      }
      if (out.state != repair_outcome::failed) return out;
      out.message = strf("\r\n\r\nError, unable to finish the interrupted run recorded in %s",
                         host.c_str());
      return out;
    }
    disk::result ok;
    if (r->pass && r->committed) {
      ok = finish_pass(*r->pass, board);
    } else if (r->pass) {
      // Receipts go first, then the pass's packets, then the placed files. When undo_pass asks for
      // the sysop, the placed files stay, and the return below keeps the record.
      ok = take_back_receipts(*r);
      if (ok) ok = undo_pass(*r->pass, board, host, out, false);
      if (ok && out.state != repair_outcome::needs_sysop) ok = drop_placed(*r, board);
    }
    // The hooks of the files the pass landed run once it is on the disk;
    // those of a pass undone never do.
    if (ok && r->pass && out.state != repair_outcome::needs_sysop)
      ok = settle_hooks(host_in(board, board::file::hooks), r->committed);
    if (out.state == repair_outcome::needs_sysop) return out;
    // A record that only showed a send the lock file kept: that record,
    // repaired first, was the one to go by.
    if (ok && r->packets && !r->locked)
      ok = r->version == 1 ? cut_partial_packet(*r->packets, out)
                           : settle_appended(*r->packets, true, r->announced, board, out,
                                             r->withdrawn);
    if (ok && r->mail) ok = settle_appended(*r->mail, false, false, board, out);
    // Comes after the packets are settled, and a file that stays counts as a failure, so the
    // record that names its directory stays too.
    if (ok && !remove_leftovers(*r)) ok = disk::result::failed();
    if (!ok) {
      out.state = repair_outcome::failed;
      out.why = ok.why();
    }
  }
  if (out.state != repair_outcome::failed) {
    if (disk::result dropped = drop_record(dos_path); !dropped) {
      out.state = repair_outcome::failed;
      out.why = dropped.why();
    }
  }
  if (out.state == repair_outcome::failed) {
    // Replaces what the steps before it put in the message; the cause is in out.why.
    out.message = strf("\r\n\r\nError, unable to finish the interrupted run recorded in %s",
                       host.c_str());
  }
  return out;
}

left_for_next_run look_at_left_runs(const std::string& datadir, const board_files& board) {
  left_for_next_run out;
  auto send_line = [](const char* where, bool announced) {
    return std::string(where) + (announced
        ? "a send that was about to say it was sent: the next run keeps its packet and notes it "
          "in BRIMLET.SNT, so that a rerun of the send appends nothing."
        : "a send that had not said it was sent: the next run takes its packet back from P0.NET "
          "(what is cut short is cut off), so that a rerun of the send appends it once.");
  };
  disk::file lock = disk::open(host_in(board, board::file::lock), disk::open_for::regular);
  // Stays 0 when the lock file holds no record. A plain send has `locked` 0 as well, so the
  // comparison below also asks for a nonce other than 0; otherwise 0 == 0 would match and the send
  // would go unreported.
  std::uint64_t nonce = 0;
  if (lock.is_open()) {
    if (std::optional<slot_seen> s = slot_look(lock, lock.size())) {
      nonce = s->nonce;
      out.lines.push_back(send_line("BRIMLET.LCK holds the record of ", s->announced));
    }
  }
  std::string dos = record_path(datadir);
  disk::host_path_t host = disk::absolute(board::host_of(dos));
  std::string text;
  disk::whole got = disk::read_whole(host, text);
  if (got == disk::whole_read::missing) return out;
  // The same judgement a run makes, without its changes, so that what is told here agrees with
  // whether the next run stops.
  repair_outcome judged = repair(dos, board, true);
  if (judged.state == repair_outcome::needs_sysop || judged.state == repair_outcome::failed) {
    out.stops = true;
    out.message = judged.message;
    // The messages from repair begin with two CR LF pairs; all four characters go, so that the
    // text starts the message.
    while (!out.message.empty() && (out.message[0] == '\r' || out.message[0] == '\n'))
      out.message.erase(0, 1);
    if (judged.why) out.message += " (" + judged.why->reason + ")";
    out.lines.push_back("BRIMLET.JNL is left by an interrupted run, and every run stops on it "
                        "until the sysop has looked.");
    return out;
  }
  std::optional<run_record> r =
      got == disk::whole_read::done ? decode_record(text) : std::nullopt;
  if (!r) {
    out.lines.push_back("BRIMLET.JNL was cut short while it was written, before its run "
                        "changed anything: the next run removes it.");
  } else if (r->pass && r->committed) {
    // The commit step decides: the same record without it falls to the next branch, where P0.NET
    // is put back.
    out.lines.push_back("BRIMLET.JNL records a pass that is on the disk: the next run finishes "
                        "it (BRIMLET.INB goes, or becomes P0.NET).");
  } else if (r->pass) {
    out.lines.push_back("BRIMLET.JNL records a pass that stopped: the next run puts P0.NET back "
                        "as it was and passes BRIMLET.INB on again.");
  } else if (r->packets && r->locked == nonce && nonce != 0) {
    // Only shows the send the lock file records: that line said it.
  } else if (r->packets && !r->locked) {
    out.lines.push_back(send_line("BRIMLET.JNL records ", r->announced));
  } else {
    // Also reached by a send's record locked under a nonce that the lock file does not hold, and
    // by one that names neither a pass nor packets.
    out.lines.push_back("BRIMLET.JNL is left by an interrupted run: the next run removes what "
                        "it left.");
  }
  return out;
}
