// The rules for the program run once per landed file: exec and exectime.
#include "base/rules.h"
#include "base/console.h"
#include "base/support.h"
#include "platform/disk.h"

namespace {

constexpr unsigned default_seconds = 60;
constexpr unsigned most_seconds = 86400;  // a day: anything longer is a mistake

// Why an argument's fields do not read; empty when they do.
std::string field_fault(const std::string& arg) {
  for (std::size_t i = 0; i < arg.size(); ++i) {
    if (arg[i] != '%') continue;
    if (i + 1 == arg.size() || std::string("fnsbcr%").find(arg[i + 1]) == std::string::npos)
      return strf("\"%s\" in \"%s\" is no field (write %%f, %%n, %%s, %%b, %%c, %%r or %%%%)",
                  arg.substr(i, 2).c_str(), arg.c_str());
    ++i;
  }
  return "";
}

const rule* first_of(const board_rules& r, rule_kind k) {
  for (const rule& x : r.rules)
    if (x.kind == k) return &x;
  return nullptr;
}

std::string exec_of(const std::vector<std::string>& f, rule& x) {
  if (f.size() < 2) return "too few fields: write \"exec COMMAND ARG...\"";
  // The program is the one written here: nothing a sender chose may name it.
  if (f[1].find('%') != std::string::npos)
    return "the command \"" + f[1] + "\" holds a %: the program run is named as it is";
  for (std::size_t i = 2; i < f.size(); ++i)
    if (std::string why = field_fault(f[i]); !why.empty()) return why;
  x.argv.assign(f.begin() + 1, f.end());
  return "";
}

std::string exectime_of(const std::vector<std::string>& f, rule& x) {
  if (f.size() != 2)
    return std::string(f.size() < 2 ? "too few" : "too many") + " fields: write \"exectime SECONDS\"";
  const std::string& n = f[1];
  unsigned long v = 0;
  bool digits = !n.empty() && n.size() <= 6 && n.find_first_not_of("0123456789") == std::string::npos;
  if (digits) v = std::stoul(n);
  if (!digits || v < 1 || v > most_seconds)
    return strf("\"%s\" is no number of seconds (1 to %u)", n.c_str(), most_seconds);
  x.seconds = unsigned(v);
  return "";
}

}  // namespace

std::string read_hook_rule(const std::vector<std::string>& f, const board_rules& r, rule& x) {
  bool exec = disk::fold_case(f[0]) == "exec";
  x.kind = exec ? rule_kind::exec : rule_kind::exectime;
  if (const rule* before = first_of(r, x.kind))
    return strf("a second %s line (the first is on line %d)", exec ? "exec" : "exectime",
                before->line);
  return exec ? exec_of(f, x) : exectime_of(f, x);
}

void take_hook_rule(const std::vector<std::string>& f, bool control, rule& x, board_rules& r) {
  std::string why = control ? "a control byte in the line" : read_hook_rule(f, r, x);
  if (why.empty())
    r.rules.push_back(std::move(x));
  else
    r.problems.push_back({x.line, std::move(why)});
}

const rule* exec_rule(const board_rules& r) { return first_of(r, rule_kind::exec); }

unsigned exec_seconds(const board_rules& r) {
  const rule* t = first_of(r, rule_kind::exectime);
  return t ? t->seconds : default_seconds;
}

std::vector<std::string> hook_argv(const rule& exec, const hook_facts& facts) {
  std::vector<std::string> out;
  for (std::size_t k = 0; k < exec.argv.size(); ++k) {
    const std::string& arg = exec.argv[k];
    if (k == 0) {
      out.push_back(arg);
      continue;
    }
    std::string filled;
    for (std::size_t i = 0; i < arg.size(); ++i) {
      if (arg[i] != '%' || i + 1 == arg.size()) {
        filled += arg[i];
        continue;
      }
      switch (arg[++i]) {
        case 'f': filled += facts.path; break;
        case 'n': filled += facts.name; break;
        case 's': filled += strf("%u", unsigned(facts.node)); break;
        case 'b': filled += strf("%llu", (unsigned long long)facts.size); break;
        case 'c': filled += strf("%08x", unsigned(facts.crc)); break;
        case 'r': filled += facts.again ? "1" : "0"; break;
        default: filled += arg[i]; break;  // "%%"
      }
    }
    out.push_back(std::move(filled));
  }
  return out;
}
