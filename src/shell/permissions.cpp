/*
 * Decides whether one page call may run. check_permission first asks whether the call needs a
 * grant at all; if so, any deny grant matching the origin refuses it before allow grants are
 * looked at, and an allow grant must match both origin and window label, the label tested with
 * glob_match. A refusal names the key and the manifest permissions whose allow list holds the
 * command.
 */
#include "shell/permissions.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace shell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// One bracket expression at the start of `p` (just after the '['). Sets
// `length` to the characters it spans, closing ']' included; false when the
// bracket is never closed, so the '[' stands for itself.
bool bracket_matches(std::string_view p, char c, std::size_t& length, bool& matched) {
  std::size_t i = 0;
  bool negate = false;
  // A leading ! or ^ complements the set.
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
    negate = true;
    ++i;
  }
  bool hit = false;
  bool first = true;
  for (; i < p.size(); ++i) {
    // A ']' as the first member is a literal, so "[]a]" matches ']' or 'a'.
    if (p[i] == ']' && !first) {
      matched = hit != negate;
      length = i + 1;
      return true;
    }
    first = false;
    const char lo = p[i];
    // A '-' between two members makes a range by character value; before ']' it is literal, so
    // "[a-]" matches 'a' or '-'.
    if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
      const char hi = p[i + 2];
      if (lo <= c && c <= hi) hit = true;
      i += 2;
    } else if (lo == c) {
      hit = true;
    }
  }
  return false;
}

bool origin_matches(const CommandGrant& grant, bool own_origin) {
  // A call carries no page address here, so a remote pattern has nothing to
  // be compared with and admits nothing.
  return grant.local && own_origin;
}

// An empty window list admits no window.
bool window_matches(const CommandGrant& grant, std::string_view label) {
  return std::any_of(grant.windows.begin(), grant.windows.end(),
                     [&](const std::string& pattern) { return glob_match(pattern, label); });
}

const std::vector<CommandGrant>* grants_for(const std::map<std::string, std::vector<CommandGrant>>& table,
                                            std::string_view key) {
  const auto it = table.find(std::string(key));
  return it == table.end() ? nullptr : &it->second;
}

// "area:allow-x" for every permission of the key's area that allows it.
std::vector<std::string> permissions_allowing(const PermissionTable& table, std::string_view key) {
  std::vector<std::string> found;
  // For "plugin:autostart|enable" the area is "autostart" and the command "enable".
  if (!key.starts_with(kPluginPrefix)) return found;
  key.remove_prefix(kPluginPrefix.size());
  const std::size_t bar = key.find('|');
  if (bar == std::string_view::npos) return found;
  const std::string area(key.substr(0, bar));
  const std::string_view command = key.substr(bar + 1);
  // The manifest "core:" plus area is tried first; the break stops after the first manifest found,
  // so at most one is consulted.
  for (const std::string& name : {"core:" + area, area}) {
    const auto it = table.manifests.find(name);
    if (it == table.manifests.end()) continue;
    for (const auto& [id, permission] : it->second.permissions) {
      if (std::find(permission.allow.begin(), permission.allow.end(), command) != permission.allow.end()) {
        found.push_back(name + ":" + id);
      }
    }
    break;
  }
  return found;
}

base::Error refusal(const PermissionTable& table, std::string_view key) {
  std::string text = std::string(key) + " not allowed";
  const std::vector<std::string> permissions = permissions_allowing(table, key);
  for (std::size_t i = 0; i < permissions.size(); ++i) {
    text += i == 0 ? ". Permissions associated with this command: " : ", ";
    text += permissions[i];
  }
  return base::error(std::move(text));
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char pc = pattern[p];
      if (pc == '*') {
        // Remembers the last star and the text position it began at; on a later mismatch the star
        // takes one more character and matching resumes after it. For "*b" against "ab": 'b' fails
        // on 'a', the star takes 'a', then 'b' matches.
        star = p++;
        star_text = t;
        continue;
      }
      if (pc == '?') {
        ++p;
        ++t;
        continue;
      }
      if (pc == '[') {
        std::size_t length = 0;
        bool matched = false;
        // An unclosed bracket makes '[' a literal; a closed bracket that does not match falls
        // through to backtracking.
        if (bracket_matches(pattern.substr(p + 1), text[t], length, matched)) {
          if (matched) {
            p += 1 + length;
            ++t;
            continue;
          }
        } else if (text[t] == '[') {
          ++p;
          ++t;
          continue;
        }
      } else if (pc == text[t]) {
        ++p;
        ++t;
        continue;
      }
    }
    if (star == std::string_view::npos) return false;
    p = star + 1;
    t = ++star_text;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

base::Status check_permission(const PermissionTable& table, std::string_view key, bool own_origin,
                              std::string_view window_label) {
  // The program's own commands from its own origin skip every check unless the table sets
  // app_permissions.
  const bool needs_grant = key.starts_with(kPluginPrefix) || !own_origin || table.app_permissions;
  if (!needs_grant) return {};

  if (const auto* denied = grants_for(table.denied, key)) {
    for (const CommandGrant& grant : *denied) {
      // A deny grant refuses in every window: its window patterns are never checked.
      if (origin_matches(grant, own_origin)) return refusal(table, key);
    }
  }
  if (const auto* allowed = grants_for(table.allowed, key)) {
    for (const CommandGrant& grant : *allowed) {
      if (origin_matches(grant, own_origin) && window_matches(grant, window_label)) return {};
    }
  }
  // A key with no matching allow grant, or absent from both tables, is refused.
  return refusal(table, key);
}

}  // namespace shell
