#include "base/rules.h"

#include "base/console.h"
#include "base/support.h"
#include "platform/disk.h"

namespace {

std::vector<std::string> fields_of(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.emplace_back(line.substr(start, i - start));
  }
  return out;
}

// A node number, 1 to 65535, in decimal digits only.
std::optional<std::uint32_t> node_of(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + std::uint32_t(c - '0');
  }
  if (v < 1 || v > 65535) return std::nullopt;
  return v;
}

// NODES; empty `why` when it reads.
std::vector<node_span> nodes_of(const std::string& text, std::string& why) {
  std::vector<node_span> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (part == "*") {
      out.push_back({0, 65535});  // every sender, one that gave no number too
    } else if (std::size_t dash = part.find('-'); dash != std::string::npos) {
      auto from = node_of(std::string_view(part).substr(0, dash));
      auto to = node_of(std::string_view(part).substr(dash + 1));
      if (!from || !to) {
        why = "\"" + part + "\" is no range of node numbers (1 to 65535, e.g. 10-99)";
        return {};
      }
      if (*from > *to) {
        why = "the range \"" + part + "\" ends before it starts";
        return {};
      }
      out.push_back({*from, *to});
    } else if (auto n = node_of(part)) {
      out.push_back({*n, *n});
    } else {
      why = "\"" + part + "\" is no node number (1 to 65535), range or *";
      return {};
    }
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

// A mask names a file, never a path.
std::string mask_fault(const std::string& mask) {
  for (unsigned char c : mask)
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':')
      return "the mask \"" + mask + "\" holds a path separator or a control byte";
  return "";
}

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool match_from(std::string_view m, std::string_view n) {
  while (!m.empty()) {
    if (m[0] == '*') {
      for (std::size_t i = 0; i <= n.size(); ++i)
        if (match_from(m.substr(1), n.substr(i))) return true;
      return false;
    }
    if (n.empty() || (m[0] != '?' && upper(m[0]) != upper(n[0]))) return false;
    m.remove_prefix(1);
    n.remove_prefix(1);
  }
  return n.empty();
}

const char* keyword(rule_kind k) {
  switch (k) {
    case rule_kind::accept: return "accept";
    case rule_kind::refuse: return "refuse";
    case rule_kind::max: return "max";
    case rule_kind::replace: return "replace";
    case rule_kind::keep: return "keep";
    case rule_kind::hold: return "hold";
    case rule_kind::list: return "list";
    case rule_kind::receipt: return "receipt";
    case rule_kind::exec: return "exec";
    case rule_kind::exectime: return "exectime";
    case rule_kind::route: return "route";
    case rule_kind::reserve: return "reserve";
  }
  return "";
}

// The listing's name: a bare name a board can hold, never a path. What else
// it may not be (the board's own files) --check tells.
std::string list_fault(const std::string& name) {
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?')
      return "the list file \"" + name + "\" is no bare file name (no path, no wildcard)";
  if (name == "." || name == "..") return "the list file \"" + name + "\" is no file name";
  return "";
}

// Their fields; `why` says what is wrong. `first_list` is the line of the
// first list rule, 0 while there is none.
void after_fields(const std::vector<std::string>& f, rule& x, int& first_list, std::string& why) {
  if (x.kind == rule_kind::receipt) {
    x.nodes_text = f[1];
    x.nodes = nodes_of(f[1], why);
    return;
  }
  x.file = f[1];
  why = list_fault(f[1]);
  if (why.empty() && first_list)
    why = "a second list line (the first is on line " + std::to_string(first_list) + ")";
  if (why.empty()) first_list = x.line;
}

// Each keyword read by its fields (exec and exectime read their own): its
// kind, how many fields its line takes, and how it is written.
struct keyword_form {
  const char* word;
  rule_kind kind;
  std::size_t fields;
  const char* form;
};
constexpr keyword_form forms[] = {
    {"accept", rule_kind::accept, 2, "accept NODES"},
    {"refuse", rule_kind::refuse, 2, "refuse NODES"},
    {"max", rule_kind::max, 3, "max NODES BYTES"},
    {"replace", rule_kind::replace, 2, "replace MASK"},
    {"keep", rule_kind::keep, 2, "keep MASK"},
    {"hold", rule_kind::hold, 2, "hold DIR"},
    {"route", rule_kind::route, 4, "route NODES MASK DIR"},
    {"reserve", rule_kind::reserve, 2, "reserve KIB"},
    {"list", rule_kind::list, 2, "list FILE"},
    {"receipt", rule_kind::receipt, 2, "receipt NODES"},
};

const keyword_form* form_of(const std::string& word) {
  for (const keyword_form& k : forms)
    if (word == k.word) return &k;
  return nullptr;
}

// Their fields; why the line is bad, or empty. `reserve_at` is the line of
// the first reserve line so far (0: none).
std::string placing_fields(const std::vector<std::string>& f, rule& x, int& reserve_at) {
  std::string why;
  if (x.kind == rule_kind::route) {
    x.nodes_text = f[1];
    x.nodes = nodes_of(f[1], why);
    if (why.empty()) why = mask_fault(f[2]);
    x.mask = f[2];
    x.dir = f[3];
    if (x.dir.back() != '/') checkslash(x.dir);
    return why;
  }
  const std::string& k = f[1];
  if (k.empty() || k.size() > 12 || k.find_first_not_of("0123456789") != std::string::npos)
    return "\"" + k + "\" is no number of KiB";
  x.kib = std::stoull(k);
  if (reserve_at) return "a second reserve line (the first is on line " + std::to_string(reserve_at) + ")";
  reserve_at = x.line;
  return "";
}

// What a rule's fields say, into `x`; why they are wrong, or nothing.
// `hold_at`, `list_at` and `reserve_at` are the lines of the hold, list and
// reserve rules met so far, 0 before one.
std::string read_fields(rule& x, const std::vector<std::string>& f, int& hold_at, int& list_at,
                        int& reserve_at) {
  std::string why;
  switch (x.kind) {
    case rule_kind::accept:
    case rule_kind::refuse:
    case rule_kind::max:
      x.nodes_text = f[1];
      x.nodes = nodes_of(f[1], why);
      if (why.empty() && x.kind == rule_kind::max) {
        const std::string& b = f[2];
        if (b.empty() || b.size() > 10 || b.find_first_not_of("0123456789") != std::string::npos)
          why = "\"" + b + "\" is no number of bytes";
        else
          x.bytes = std::stoull(b);
      }
      break;
    case rule_kind::replace:
    case rule_kind::keep:
      x.mask = f[1];
      why = mask_fault(f[1]);
      break;
    case rule_kind::hold:
      x.dir = f[1];
      if (x.dir.back() != '/') checkslash(x.dir);
      if (hold_at) why = "a second hold line (the first is on line " + std::to_string(hold_at) + ")";
      hold_at = x.line;
      break;
    case rule_kind::list:
    case rule_kind::receipt:
      after_fields(f, x, list_at, why);
      break;
    case rule_kind::route:
    case rule_kind::reserve:
      why = placing_fields(f, x, reserve_at);
      break;
    case rule_kind::exec:
    case rule_kind::exectime: break;  // read before
  }
  return why;
}

}  // namespace

void parse_rules(std::string_view text, board_rules& r) {
  int number = 0;
  int hold_at = 0;
  int list_at = 0;
  int reserve_at = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    ++number;
    if (std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string> f = fields_of(line);
    if (f.empty()) continue;
    auto bad = [&](std::string why) { r.problems.push_back({number, std::move(why)}); };
    bool control = false;
    for (unsigned char c : line) control = control || ((c < 0x20 && c != '\t') || c == 0x7F);
    std::string word = disk::fold_case(f[0]);
    rule x;
    x.line = number;
    const keyword_form* k = form_of(word);
    if (word == "exec" || word == "exectime") {
      take_hook_rule(f, control, x, r);
      continue;
    } else if (!k) {
      bad("unknown rule \"" + f[0] +
          "\" (the rules are accept, refuse, max, replace, keep, hold, route, reserve, list, "
          "receipt, exec, exectime)");
      continue;
    }
    x.kind = k->kind;
    if (control) {
      bad("a control byte in the line");
      continue;
    }
    if (f.size() != k->fields) {
      bad(std::string(f.size() < k->fields ? "too few" : "too many") + " fields: write \"" +
          k->form + "\"");
      continue;
    }
    std::string why = read_fields(x, f, hold_at, list_at, reserve_at);
    if (!why.empty()) {
      bad(why);
      continue;
    }
    r.rules.push_back(std::move(x));
  }
}

bool nodes_match(const std::vector<node_span>& nodes, std::uint16_t node) {
  for (const node_span& s : nodes)
    if (node >= s.from && node <= s.to) return true;
  return false;
}

bool mask_matches(std::string_view mask, std::string_view name) { return match_from(mask, name); }

std::string refused_by_rules(const board_rules& r, std::uint16_t node, std::uint64_t size,
                             bool* by_size) {
  if (by_size) *by_size = false;
  for (const rule& x : r.rules) {
    if ((x.kind != rule_kind::accept && x.kind != rule_kind::refuse) || !nodes_match(x.nodes, node))
      continue;
    if (x.kind == rule_kind::refuse) return strf("refused by rule %d of %s", x.line, r.name.c_str());
    break;
  }
  for (const rule& x : r.rules) {
    if (x.kind != rule_kind::max || !nodes_match(x.nodes, node)) continue;
    if (size > x.bytes) {
      if (by_size) *by_size = true;
      return strf("larger than the %llu bytes rule %d of %s allows", (unsigned long long)x.bytes,
                  x.line, r.name.c_str());
    }
    break;
  }
  return "";
}

bool keeps_on_clash(const board_rules& r, std::string_view name, bool keep, int* by) {
  for (const rule& x : r.rules) {
    if ((x.kind != rule_kind::replace && x.kind != rule_kind::keep) || !mask_matches(x.mask, name))
      continue;
    if (by) *by = x.line;
    return x.kind == rule_kind::keep;
  }
  if (by) *by = 0;
  return keep;
}

const rule* route_rule(const board_rules& r, std::uint16_t node, std::string_view name) {
  for (const rule& x : r.rules)
    if (x.kind == rule_kind::route && nodes_match(x.nodes, node) && mask_matches(x.mask, name))
      return &x;
  return nullptr;
}

const rule* reserve_rule(const board_rules& r) {
  for (const rule& x : r.rules)
    if (x.kind == rule_kind::reserve) return &x;
  return nullptr;
}

const rule* hold_rule(const board_rules& r) {
  for (const rule& x : r.rules)
    if (x.kind == rule_kind::hold) return &x;
  return nullptr;
}

const rule* list_rule(const board_rules& r) {
  for (const rule& x : r.rules)
    if (x.kind == rule_kind::list) return &x;
  return nullptr;
}

bool receipt_for(const board_rules& r, std::uint16_t node) {
  for (const rule& x : r.rules)
    if (x.kind == rule_kind::receipt && nodes_match(x.nodes, node)) return true;
  return false;
}

std::string rule_text(const rule& x) {
  std::string out = strf("line %d: %s ", x.line, keyword(x.kind));
  switch (x.kind) {
    case rule_kind::accept:
    case rule_kind::refuse: return out + x.nodes_text;
    case rule_kind::max: return out + x.nodes_text + strf(" %llu", (unsigned long long)x.bytes);
    case rule_kind::replace:
    case rule_kind::keep: return out + x.mask;
    case rule_kind::hold: return out + x.dir;
    case rule_kind::list: return out + x.file;
    case rule_kind::receipt: return out + x.nodes_text;
    case rule_kind::exec: {
      std::string line = out;
      for (std::size_t i = 0; i < x.argv.size(); ++i) line += (i ? " " : "") + x.argv[i];
      return line;
    }
    case rule_kind::exectime: return out + strf("%u", x.seconds);
    case rule_kind::route: return out + x.nodes_text + " " + x.mask + " " + x.dir;
    case rule_kind::reserve: return out + std::to_string(x.kib);
  }
  return out;
}
