/*
 * Expands variable references in one string by a single left-to-right scan. The scan copies
 * literal text, hands each "${" to a parser that splits name, operator and operand, then looks the
 * name up and picks the result. A chosen operand goes back through the same scan one level deeper,
 * so defaults, alternatives and messages can hold references of their own. Errors end the scan at
 * once and pass up unchanged through the levels, with the failing text kept in the cause so that
 * it can be read back afterwards.
 */
#include "config/compose/template.h"

#include <fmt/format.h>

#include "util/quote.h"

namespace nubo::compose {
namespace {

// Identifies "Invalid template" errors; its cause chain carries the invalid text.
const util::Error& invalidTemplateMarker() {
  static const util::Error kMarker("invalid template");
  return kMarker;
}

util::Error invalidTemplate(std::string_view text) {
  // The outer message shows the text quoted, while the cause keeps it raw for InvalidTemplateText
  // to return.
  return util::Error(fmt::format("Invalid template: {}", util::Quote(text, util::QuoteStyle::kGoPrintable)),
                     util::Error(std::string(text), invalidTemplateMarker()));
}

util::Error missingRequired(std::string_view name, const std::string& message) {
  if (message.empty()) {
    return util::Error(fmt::format("required variable {} is missing a value", name));
  }
  return util::Error(fmt::format("required variable {} is missing a value: {}", name, message));
}

bool isNameStart(char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

// Gives back `pos` itself when no name character is there. It doesn't apply the stricter rule for
// a first character, so callers test isNameStart before calling.
std::size_t nameEnd(std::string_view text, std::size_t pos) {
  while (pos < text.size() && isNameChar(text[pos])) {
    ++pos;
  }
  return pos;
}

enum class Operator {
  kNone,                  // ${NAME}
  kDefaultIfEmpty,        // ${NAME:-default}
  kDefaultIfUnset,        // ${NAME-default}
  kRequireNonEmpty,       // ${NAME:?message}
  kRequireSet,            // ${NAME?message}
  kAlternativeIfNonEmpty, // ${NAME:+alternative}
  kAlternativeIfSet,      // ${NAME+alternative}
};

struct Braced {
  std::string_view name;
  Operator op = Operator::kNone;
  std::string_view operand;
  std::size_t end = 0; // just past the closing brace
};

// The colon makes an empty value count as unset. With A set to "", ${A-x} gives "" and ${A:-x}
// gives "x", while ${A+x} gives "x" and ${A:+x} gives "".
Operator operatorFor(char symbol, bool colon) {
  switch (symbol) {
  case '-':
    return colon ? Operator::kDefaultIfEmpty : Operator::kDefaultIfUnset;
  case '?':
    return colon ? Operator::kRequireNonEmpty : Operator::kRequireSet;
  case '+':
    return colon ? Operator::kAlternativeIfNonEmpty : Operator::kAlternativeIfSet;
  default:
    return Operator::kNone;
  }
}

bool isOperatorSymbol(char c) { return c == '-' || c == '?' || c == '+'; }

// Parses a ${...} form whose "${" ends just before `start`. The operand runs to the matching
// brace (nested braces counted) and must stay on one line; nullopt when the form is invalid.
std::optional<Braced> parseBraced(std::string_view text, std::size_t start) {
  const std::size_t afterName =
      start < text.size() && isNameStart(text[start]) ? nameEnd(text, start) : start;
  // An end equal to `start` means no valid name, as in "${}" or "${1A}"; an end at the text's size
  // means the brace never closes.
  if (afterName == start || afterName >= text.size()) {
    return std::nullopt;
  }
  Braced braced;
  braced.name = text.substr(start, afterName - start);
  if (text[afterName] == '}') {
    braced.end = afterName + 1;
    return braced;
  }
  std::size_t operandStart = afterName;
  // A colon counts only together with the symbol after it, so "${A:b}" falls through to the
  // invalid case.
  if (text[afterName] == ':' && afterName + 1 < text.size() && isOperatorSymbol(text[afterName + 1])) {
    braced.op = operatorFor(text[afterName + 1], true);
    operandStart = afterName + 2;
  } else if (isOperatorSymbol(text[afterName])) {
    braced.op = operatorFor(text[afterName], false);
    operandStart = afterName + 1;
  } else {
    return std::nullopt;
  }
  int depth = 1;
  for (std::size_t i = operandStart; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      return std::nullopt;
    }
    // Any "{" counts, with or without a "$" before it, so "${A:-x{y}" never gets back to depth 0
    // and is invalid.
    if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      // For "${A:-${B}}" the operand starts at 5, the inner brace at 8 only lowers the depth to 1,
      // and the one at 9 closes: operand "${B}", end 10.
      braced.operand = text.substr(operandStart, i - operandStart);
      braced.end = i + 1;
      return braced;
    }
  }
  return std::nullopt;
}

class Substituter {
  static constexpr int kMaxNesting = 64;

public:
  Substituter(const VariableLookup& lookup, const WarningSink& warn) : lookup_(lookup), warn_(warn) {}

  util::Result<std::string> Run(std::string_view text, int depth = 0) const {
    // Real files nest a few levels; a hostile one must not exhaust the stack.
    if (depth > kMaxNesting) {
      return invalidTemplate(text);
    }
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t dollar = text.find('$', pos);
      // A "$" as the last character has nothing to introduce and is copied as it stands; this
      // check also makes reading `dollar + 1` below valid.
      if (dollar == std::string_view::npos || dollar + 1 == text.size()) {
        out.append(text.substr(pos));
        break;
      }
      out.append(text.substr(pos, dollar - pos));
      const char next = text[dollar + 1];
      if (next == '$') {
        out.push_back('$');
        pos = dollar + 2;
      } else if (isNameStart(next)) {
        const std::size_t end = nameEnd(text, dollar + 1);
        // The value is appended without being scanned again, so a "$" inside it stays literal.
        out += valueOrBlank(text.substr(dollar + 1, end - dollar - 1));
        pos = end;
      } else if (next == '{') {
        const std::optional<Braced> braced = parseBraced(text, dollar + 2);
        if (!braced) {
          return invalidTemplate(text);
        }
        util::Result<std::string> value = expand(*braced, depth);
        if (!value) {
          return value.Err();
        }
        out += *value;
        pos = braced->end;
      } else {
        // Not a reference: "$5" keeps its "$", and the next round copies the "5".
        out.push_back('$');
        pos = dollar + 1;
      }
    }
    return out;
  }

private:
  std::optional<std::string> find(std::string_view name) const {
    // With no lookup function, every variable counts as unset.
    return lookup_ ? lookup_(name) : std::nullopt;
  }

  std::string valueOrBlank(std::string_view name) const {
    std::optional<std::string> value = find(name);
    if (value) {
      return std::move(*value);
    }
    if (warn_) {
      warn_(fmt::format("The \"{}\" variable is not set. Defaulting to a blank string.", name));
    }
    return "";
  }

  // The operand is substituted only when it is the result (or the error message), so an unused
  // branch neither warns nor fails.
  util::Result<std::string> expand(const Braced& braced, int depth) const {
    if (braced.op == Operator::kNone) {
      return valueOrBlank(braced.name);
    }
    // Uses find, not valueOrBlank, because these forms handle an unset variable themselves and
    // must not warn about it.
    std::optional<std::string> value = find(braced.name);
    const bool set = value.has_value();
    // Implies `set`, so either condition chosen below guarantees a value to dereference.
    const bool nonEmpty = set && !value->empty();
    switch (braced.op) {
    case Operator::kDefaultIfEmpty:
    case Operator::kDefaultIfUnset:
      if (braced.op == Operator::kDefaultIfEmpty ? nonEmpty : set) {
        return std::move(*value);
      }
      return Run(braced.operand, depth + 1);
    case Operator::kRequireNonEmpty:
    case Operator::kRequireSet: {
      if (braced.op == Operator::kRequireNonEmpty ? nonEmpty : set) {
        return std::move(*value);
      }
      // A message that fails to substitute replaces the missing-variable error with its own.
      util::Result<std::string> message = Run(braced.operand, depth + 1);
      if (!message) {
        return message.Err();
      }
      return missingRequired(braced.name, *message);
    }
    case Operator::kAlternativeIfNonEmpty:
    case Operator::kAlternativeIfSet:
      if (braced.op == Operator::kAlternativeIfNonEmpty ? nonEmpty : set) {
        return Run(braced.operand, depth + 1);
      }
      return std::string();
    case Operator::kNone:
      break;
    }
    return std::string();
  }

  // Held by reference, so both functions must outlive the object; Substitute uses it only within
  // one call.
  const VariableLookup& lookup_;
  const WarningSink& warn_;
};

} // namespace

util::Result<std::string> Substitute(std::string_view text, const VariableLookup& lookup,
                                     const WarningSink& warn) {
  return Substituter(lookup, warn).Run(text);
}

std::optional<std::string> InvalidTemplateText(const util::Error& error) {
  const util::Error* cause = error.Cause();
  // The marker sits below the cause that holds the text, so the check is made on the cause, whose
  // message is then the raw text.
  if (cause == nullptr || !cause->Is(invalidTemplateMarker())) {
    return std::nullopt;
  }
  return cause->Message();
}

} // namespace nubo::compose
