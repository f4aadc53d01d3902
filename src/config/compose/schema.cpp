/*
 * Checks the shape of a compose document by walking its values side by side with the rule tree
 * from DocumentRule(), and turns the result into a single message. The walk does not stop at a
 * failure: it goes on through the siblings and keeps the failure with the highest specificity,
 * along with the dotted path that was current at that moment. Alternatives are tried with the
 * failure kept so far set aside, so a choice that fits leaves no trace of the ones tried before
 * it. CheckSemantics runs only after the shape has passed.
 */
#include "config/compose/schema.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/compose/schema_rule.h"

namespace nubo::compose {
namespace {

using schema::Keys;
using schema::Rule;
using schema::RulePtr;

// "a", "a or b", "a, b or c".
std::string joinAlternatives(const std::vector<std::string>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) {
      text += i + 1 == words.size() ? " or " : ", ";
    }
    text += words[i];
  }
  return text;
}

// The separator depends on the text built so far; this holds even for an empty first word, whose
// quotes already make the text non-empty.
std::string quotedList(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) {
      text += ", ";
    }
    text += fmt::format("'{}'", word);
  }
  return text;
}

// Names come out in the alphabetical order of the table, not in bit order: kString | kNull | kList
// gives "list, null or string".
std::string kindNames(unsigned kinds) {
  static const std::pair<unsigned, const char*> kNames[] = {
      {schema::kBoolean, "boolean"}, {schema::kInteger, "integer"}, {schema::kList, "list"},
      {schema::kMapping, "mapping"}, {schema::kNull, "null"},       {schema::kNumber, "number"},
      {schema::kString, "string"},
  };
  // "number" already covers integers.
  if ((kinds & schema::kNumber) != 0) {
    kinds &= ~static_cast<unsigned>(schema::kInteger);
  }
  std::vector<std::string> names;
  for (const auto& [kind, name] : kNames) {
    if ((kinds & kind) != 0) {
      names.emplace_back(name);
    }
  }
  return joinAlternatives(names);
}

// Infinity equals its own floor, so it has to be ruled out separately.
bool isIntegral(double value) { return std::isfinite(value) && std::floor(value) == value; }

// A float with a whole value passes where an integer is asked for: 3.0 fits kInteger, 3.5 does
// not.
bool kindAccepted(const Node& node, unsigned kinds) {
  if (kinds == 0) {
    return true;
  }
  switch (node.Kind()) {
  case NodeKind::kNull:
    return (kinds & schema::kNull) != 0;
  case NodeKind::kBool:
    return (kinds & schema::kBoolean) != 0;
  case NodeKind::kInt:
    return (kinds & (schema::kInteger | schema::kNumber)) != 0;
  case NodeKind::kFloat:
    return (kinds & schema::kNumber) != 0 || ((kinds & schema::kInteger) != 0 && isIntegral(node.AsFloat()));
  case NodeKind::kString:
    return (kinds & schema::kString) != 0;
  case NodeKind::kMap:
    return (kinds & schema::kMapping) != 0;
  case NodeKind::kSeq:
    return (kinds & schema::kList) != 0;
  }
  return false;
}

// all_of is true for an empty range, so the name patterns have to refuse the empty key themselves.
bool keyMatches(Keys keys, std::string_view key) {
  switch (keys) {
  case Keys::kNone:
    return false;
  case Keys::kNonEmpty:
    return !key.empty();
  case Keys::kName:
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
             c == '_' || c == '-';
    });
  case Keys::kLowercase:
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  }
  return false;
}

struct Failure {
  std::string message;
  std::size_t specificity = 0;
};

// Walks a value against a rule and keeps the most specific failure: the deepest path, where unknown
// keys count one level deeper than their mapping and win a tie; otherwise the first found wins.
class Checker {
public:
  const std::optional<Failure>& Best() const { return best_; }

  // A value of the wrong kind is reported once and not entered. A rule with alternatives hands the
  // value over to them; its own fields, items and bounds are not read.
  void Check(const Node& node, const Rule& rule) {
    if (!kindAccepted(node, rule.kinds)) {
      fail(fmt::format("must be a {}", kindNames(rule.kinds)));
      return;
    }
    if (!rule.anyOf.empty()) {
      checkAlternatives(node, rule);
      return;
    }
    switch (node.Kind()) {
    case NodeKind::kMap:
      // Members of an open mapping are not visited, which is how Scalar(kMapping) accepts any
      // content.
      if (rule.closed) {
        checkMapping(node, rule);
      }
      break;
    case NodeKind::kSeq:
      if (rule.items) {
        for (std::size_t i = 0; i < node.Items().size(); ++i) {
          // fail() takes the position from path_, so the index must be there during the check and
          // gone before the next element.
          path_.push_back(std::to_string(i));
          Check(node.Items()[i], *rule.items);
          path_.pop_back();
        }
      }
      break;
    case NodeKind::kString:
      // An empty list of allowed strings means no restriction. Bounds belong to the numeric cases
      // below, so a quoted number is judged here as a string.
      if (!rule.allowed.empty() &&
          std::find(rule.allowed.begin(), rule.allowed.end(), node.AsString()) == rule.allowed.end()) {
        fail(fmt::format("must be one of {}", quotedList(rule.allowed)));
      }
      break;
    case NodeKind::kInt:
      checkBounds(static_cast<double>(node.AsInt()), rule);
      break;
    case NodeKind::kFloat:
      checkBounds(node.AsFloat(), rule);
      break;
    default:
      break;
    }
  }

private:
  // At services.web (two path parts) an ordinary failure scores 4 and an unknown key 7: ahead of a
  // failure at services.web.ports (6), behind one at services.web.ports.0 (8).
  void fail(std::string text, bool unknownKey = false) {
    // Doubled so that an unknown key also wins a tie with a failure one level below it.
    std::size_t specificity = 2 * (path_.size() + (unknownKey ? 1U : 0U)) + (unknownKey ? 1U : 0U);
    if (best_ && best_->specificity >= specificity) {
      return;
    }
    std::string where;
    for (std::size_t i = 0; i < path_.size(); ++i) {
      where += i == 0 ? path_[i] : "." + path_[i];
    }
    best_ = Failure{where.empty() ? std::move(text) : where + " " + text, specificity};
  }

  // The earlier failure is set aside so that an empty best_ after a trial means that the
  // alternative fits. When none fits, only the closest failure among them competes with the
  // earlier one.
  void checkAlternatives(const Node& node, const Rule& rule) {
    std::optional<Failure> outer = std::move(best_);
    std::optional<Failure> closest;
    for (const RulePtr& alternative : rule.anyOf) {
      // Skipping alternatives of another kind keeps the message on the form the user chose: a
      // faulty mapping is not told that it must be a string.
      if (!kindAccepted(node, alternative->kinds)) {
        continue;
      }
      // Needed on every round: an optional that was moved from still holds a value and would look
      // like a failure.
      best_.reset();
      Check(node, *alternative);
      if (!best_) {
        best_ = std::move(outer);
        return;
      }
      if (!closest || best_->specificity > closest->specificity) {
        closest = std::move(best_);
      }
    }
    best_ = std::move(outer);
    // Strictly greater, so that on a tie the failure found earlier stays, as in fail().
    if (closest && (!best_ || closest->specificity > best_->specificity)) {
      best_ = std::move(closest);
    }
  }

  // A key is looked up as a named field first, then as an extension, then against the key pattern.
  // Without `extensions`, an "x-" key gets no exemption and has to match the pattern like any
  // other.
  void checkMapping(const Node& node, const Rule& rule) {
    std::vector<std::string> unknown;
    for (const MapEntry& entry : node.Entries()) {
      const Rule* memberRule = nullptr;
      auto field = std::find_if(rule.fields.begin(), rule.fields.end(),
                                [&](const schema::Field& f) { return f.name == entry.key; });
      if (field != rule.fields.end()) {
        memberRule = field->rule.get();
      } else if (rule.extensions && entry.key.starts_with("x-")) {
        continue;
      } else if (keyMatches(rule.keys, entry.key)) {
        memberRule = rule.keyRule.get();
      } else {
        // Collected rather than reported one by one, so that a single message lists all the
        // unknown keys of this mapping.
        unknown.push_back(entry.key);
        continue;
      }
      if (memberRule != nullptr) {
        path_.push_back(entry.key);
        Check(entry.value, *memberRule);
        path_.pop_back();
      }
    }
    if (!unknown.empty()) {
      fail(fmt::format("additional properties {} not allowed", quotedList(unknown)), true);
    }
    std::vector<std::string> missing;
    // Missing keys score at the level of the mapping itself, so an unknown key or a failure inside
    // a member takes precedence over them.
    for (const std::string& name : rule.required) {
      if (node.Find(name) == nullptr) {
        missing.push_back(name);
      }
    }
    if (!missing.empty()) {
      fail(fmt::format("missing propert{} {}", missing.size() == 1 ? "y" : "ies", quotedList(missing)));
    }
  }

  // Both bounds are inclusive, and an absent one does not limit the value.
  void checkBounds(double value, const Rule& rule) {
    if (rule.minimum && value < static_cast<double>(*rule.minimum)) {
      fail(fmt::format("must be greater than or equal to {}", *rule.minimum));
    } else if (rule.maximum && value > static_cast<double>(*rule.maximum)) {
      fail(fmt::format("must be less than or equal to {}", *rule.maximum));
    }
  }

  // Keys and list indexes from the root to the value being checked; empty at the root, where a
  // message carries no path.
  std::vector<std::string> path_;
  std::optional<Failure> best_;
};

} // namespace

util::Status ValidateSchema(const Node& document) {
  // An empty file has nothing to check; a later stage reports it.
  if (document.IsNull()) {
    return {};
  }
  Checker checker;
  checker.Check(document, schema::DocumentRule());
  if (checker.Best()) {
    return util::Error(checker.Best()->message);
  }
  return schema::CheckSemantics(document);
}

} // namespace nubo::compose
