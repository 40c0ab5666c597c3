/*
 * Checks on disk the directory of each route rule in the settings and adds one complaint to `out`,
 * with the rules file and the rule's line, for each that cannot be used.
 */
#include <string>
#include <vector>

#include "base/console.h"
#include "base/rules.h"
#include "base/support.h"
#include "front/front.h"
#include "platform/disk.h"

void judge_routes(const settings& s, std::vector<std::string>& out) {
  const board_rules& r = s.rules;
  for (const rule& x : r.rules) {
    if (x.kind != rule_kind::route) continue;
    // Trailing slashes go before the status call, but a lone "/" stays, so the root never becomes
    // an empty path.
    std::string bare = disk::host_path(x.dir).str();
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    disk::host_status st = disk::status(disk::host_path_t(bare));
    std::string why;
    if (st.state == disk::host_status::missing)
      why = "the route directory " + shown(x.dir) + " does not exist";
    else if (st.state == disk::host_status::error || !st.directory)
      why = "the route directory " + shown(x.dir) + " is not a directory";
    else if (!disk::identity_dir(x.dir))
      why = "the route directory " + shown(x.dir) + " cannot be looked at";
    if (!why.empty()) out.push_back(shown(r.file) + strf(" line %d: ", x.line) + why);
  }
}
