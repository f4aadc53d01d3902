/*
 * Turns the words after a command's name into flag values and positional arguments. A single-use
 * parser walks the words with one cursor, which is shared by the main loop and by flags that take
 * their value from the next word. Each flag word is split at its first `=`, looked up in the
 * command's list and stored under the flag's long name, whichever spelling was typed. Required
 * flags are checked separately, so that a request for help can be answered first.
 */
#include "app/parser.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace nubo::app {
namespace {

constexpr const char* kHelpFlagName = "help";
constexpr const char* kHelpFlagAlias = "h";

// Sentinel for the help flag, which is not part of a command's flag list.
const Flag kHelpFlag{kHelpFlagName, kHelpFlagAlias, FlagKind::kBool, "show help", false, ""};

// The command's own flags are searched first, so a command may use "help" or "h" for itself. The
// pointer refers into the command or to the sentinel.
const Flag* findFlag(const Command& command, const std::string& name) {
  for (const Flag& flag : command.flags) {
    if (flag.name == name || (!flag.alias.empty() && flag.alias == name)) {
      return &flag;
    }
  }
  if (!command.hideHelp && (name == kHelpFlagName || name == kHelpFlagAlias)) {
    return &kHelpFlag;
  }
  return nullptr;
}

bool takesValue(const Flag& flag) { return flag.kind != FlagKind::kBool; }

util::Status checkUint(const std::string& typed, const std::string& value) {
  // digits10 is 19, and the largest 19-digit number fits in 64 bits, so accepted text cannot
  // overflow later in FlagValues::Uint. Longer text is refused, leading zeros included.
  bool ok = !value.empty() && value.size() <= std::numeric_limits<std::uint64_t>::digits10 &&
            std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!ok) {
    return util::Error("invalid value \"" + value + "\" for flag " + typed +
                       ": must be a non-negative whole number");
  }
  return {};
}

class Parser {
public:
  // Keeps a reference and a span, so the command and the words must outlive the parser.
  Parser(const Command& command, std::span<const std::string> words) : command_(command), words_(words) {}

  util::Result<ParsedArgs> Run() {
    const bool stopAtFirstArg = command_.IsGroup() || command_.flagsEndAtFirstArg;
    while (next_ < words_.size()) {
      const std::string& word = words_[next_++];
      if (word == "--") {
        takeRest();
        break;
      }
      // A lone "-" is an argument, which lets `nubo configs create NAME -` mean standard input.
      if (word.size() < 2 || word[0] != '-') {
        result_.args.push_back(word);
        // The rest is kept unparsed: for a group, the words after the subcommand's name are that
        // subcommand's to parse.
        if (stopAtFirstArg) {
          takeRest();
          break;
        }
        continue;
      }
      if (util::Status st = parseFlagWord(word); !st) {
        return st.Err();
      }
    }
    // Moves the result out, so Run() is good for one call per parser.
    return std::move(result_);
  }

private:
  void takeRest() {
    for (; next_ < words_.size(); ++next_) {
      result_.args.push_back(words_[next_]);
    }
  }

  util::Status parseFlagWord(const std::string& word) {
    const bool doubleDash = word.rfind("--", 0) == 0;
    std::string body = word.substr(doubleDash ? 2 : 1);
    std::optional<std::string> inlineValue;
    // Splits at the first `=` only: `--name=a=b` gives the name "name" and the value "a=b".
    if (auto eq = body.find('='); eq != std::string::npos) {
      inlineValue = body.substr(eq + 1);
      body.resize(eq);
    }
    const std::string typed = (doubleDash ? "--" : "-") + body;
    // The whole word is tried as one name before its letters are, so `-tty` is the flag "tty" and
    // not three joined letters.
    if (const Flag* flag = findFlag(command_, body); flag != nullptr && !body.empty()) {
      return apply(*flag, typed, inlineValue);
    }
    if (!doubleDash && !inlineValue && body.size() > 1) {
      return parseJoined(word, body);
    }
    return util::Error("flag provided but not defined: " + typed);
  }

  // `-it`: every letter a one-letter flag; only the last may take a value (from the next word).
  util::Status parseJoined(const std::string& word, const std::string& letters) {
    // The letters are all looked up before one is applied, so an unknown letter is reported with
    // the whole word. In `-itp web`, "p" is last and may take "web".
    std::vector<const Flag*> flags;
    for (std::size_t i = 0; i < letters.size(); ++i) {
      const Flag* flag = findFlag(command_, std::string(1, letters[i]));
      bool lastLetter = i + 1 == letters.size();
      if (flag == nullptr || (takesValue(*flag) && !lastLetter)) {
        return util::Error("flag provided but not defined: " + word);
      }
      flags.push_back(flag);
    }
    for (std::size_t i = 0; i < flags.size(); ++i) {
      if (util::Status st = apply(*flags[i], "-" + std::string(1, letters[i]), std::nullopt); !st) {
        return st;
      }
    }
    return {};
  }

  util::Status apply(const Flag& flag, const std::string& typed,
                     const std::optional<std::string>& inlineValue) {
    // Compared by address, so a command's own flag called "help" is stored like other flags.
    if (&flag == &kHelpFlag) {
      if (inlineValue) {
        auto value = ParseBool(*inlineValue);
        if (!value) {
          return util::Error("invalid boolean value \"" + *inlineValue + "\" for " + typed);
        }
        // Once asked for, help stays on: a later `--help=false` does not undo it.
        result_.help = result_.help || *value;
      } else {
        result_.help = true;
      }
      return {};
    }
    // A boolean takes a value only after `=`. In `--wait false` the flag is true and "false"
    // becomes an argument.
    if (!takesValue(flag)) {
      bool value = true;
      if (inlineValue) {
        auto parsed = ParseBool(*inlineValue);
        if (!parsed) {
          return util::Error("invalid boolean value \"" + *inlineValue + "\" for " + typed);
        }
        value = *parsed;
      }
      result_.flags.Add(flag.name, value ? "true" : "false");
      return {};
    }
    std::string value;
    if (inlineValue) {
      value = *inlineValue;
    } else if (next_ < words_.size()) {
      // The next word is taken whatever it looks like: `--file --wait` sets the file to "--wait".
      value = words_[next_++];
    } else {
      return util::Error("flag needs an argument: " + typed);
    }
    if (flag.kind == FlagKind::kUint) {
      if (util::Status st = checkUint(typed, value); !st) {
        return st;
      }
    }
    result_.flags.Add(flag.name, std::move(value));
    return {};
  }

  const Command& command_;
  std::span<const std::string> words_;
  std::size_t next_ = 0;
  ParsedArgs result_;
};

} // namespace

util::Result<bool> ParseBool(const std::string& text) {
  static const std::array<const char*, 6> kTrue = {"1", "t", "T", "true", "TRUE", "True"};
  static const std::array<const char*, 6> kFalse = {"0", "f", "F", "false", "FALSE", "False"};
  // Exact spellings only; "yes" or "tRUE" is an error.
  if (std::find(kTrue.begin(), kTrue.end(), text) != kTrue.end()) {
    return true;
  }
  if (std::find(kFalse.begin(), kFalse.end(), text) != kFalse.end()) {
    return false;
  }
  return util::Error("invalid boolean value \"" + text + "\"");
}

util::Result<ParsedArgs> ParseFlags(const Command& command, std::span<const std::string> words) {
  // Even `--` and `--help` stay plain arguments here.
  if (command.skipFlagParsing) {
    ParsedArgs parsed;
    parsed.args.assign(words.begin(), words.end());
    return parsed;
  }
  return Parser(command, words).Run();
}

util::Status CheckRequiredFlags(const Command& command, const FlagValues& flags) {
  // Collects the missing names before answering, so one message lists them all.
  std::vector<std::string> missing;
  for (const Flag& flag : command.flags) {
    if (flag.required && !flags.IsSet(flag.name)) {
      missing.push_back(flag.name);
    }
  }
  if (missing.empty()) {
    return {};
  }
  if (missing.size() == 1) {
    return util::Error("Required flag \"" + missing.front() + "\" not set");
  }
  std::string names;
  for (const std::string& name : missing) {
    names += (names.empty() ? "" : ", ") + name;
  }
  return util::Error("Required flags \"" + names + "\" not set");
}

} // namespace nubo::app
