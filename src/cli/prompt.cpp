#include "cli/prompt.h"

#include <charconv>
#include <csignal>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/messages.h"
#include "cli/signals.h"

namespace nubo::cli {

// Compiled when first used: most commands never prompt, and compiling all four at start-up cost a
// fifth of it.
const re2::RE2& NameValidation() {
  static const re2::RE2 kPattern("^([a-z0-9][-a-z0-9_]*)?[a-z0-9]$");
  return kPattern;
}

const re2::RE2& VolumeNameValidation() {
  static const re2::RE2 kPattern("^[a-z0-9]([-a-z0-9]*[a-z0-9])?$");
  return kPattern;
}

const re2::RE2& BucketNameValidation() {
  static const re2::RE2 kPattern("^[a-z0-9][a-z0-9-.]{1,61}[a-z0-9]$");
  return kPattern;
}

const re2::RE2& EmailValidation() {
  static const re2::RE2 kPattern(R"(^[\w-+\.]+@([\w-]+\.)+[\w-]{2,63}$)");
  return kPattern;
}

const util::Error& NoInputError() {
  static const util::Error kError("no input: standard input is closed");
  return kError;
}

util::Error InputClosedError(std::string_view answeredBy) {
  if (answeredBy.empty()) {
    return NoInputError();
  }
  return util::Error(fmt::format("{}: use {}", NoInputError().Message(), answeredBy), NoInputError());
}

const util::Error& AnswerNeededError() {
  static const util::Error kError("an answer is needed but NUBO_NO_INPUT is set");
  return kError;
}

util::Error AnswerNeeded(std::string_view answeredBy) {
  if (answeredBy.empty()) {
    return AnswerNeededError();
  }
  return util::Error(fmt::format("{}: use {}", AnswerNeededError().Message(), answeredBy),
                     AnswerNeededError());
}

namespace {

// The signals that end a hidden read, each with its own error so that the exit status can name it.
constexpr int kInterruptingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

} // namespace

const util::Error& InterruptedError(int signal) {
  static const util::Error kErrors[] = {util::Error("interrupted"), util::Error("terminated"),
                                        util::Error("hangup"), util::Error("quit")};
  static_assert(std::size(kErrors) == std::size(kInterruptingSignals));
  for (std::size_t i = 0; i < std::size(kInterruptingSignals); ++i) {
    if (kInterruptingSignals[i] == signal) {
      return kErrors[i];
    }
  }
  return kErrors[0];
}

int InterruptionSignal(const util::Error& error) {
  for (const int signal : kInterruptingSignals) {
    if (error.Is(InterruptedError(signal))) {
      return signal;
    }
  }
  return 0;
}

bool InputClosed(const IoContext& io) { return !io.in.good(); }

namespace {

// White space beyond ASCII, as UTF-8: U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000.
constexpr std::string_view kUnicodeSpaces[] = {
    "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
};

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The length of the white-space character that `text` starts with (or ends with), 0 when none.
std::size_t leadingSpace(std::string_view text) {
  if (!text.empty() && isAsciiSpace(text.front())) {
    return 1;
  }
  for (std::string_view space : kUnicodeSpaces) {
    if (text.starts_with(space)) {
      return space.size();
    }
  }
  return 0;
}

std::size_t trailingSpace(std::string_view text) {
  if (!text.empty() && isAsciiSpace(text.back())) {
    return 1;
  }
  for (std::string_view space : kUnicodeSpaces) {
    if (text.ends_with(space)) {
      return space.size();
    }
  }
  return 0;
}

// The text up to and including `delimiter`, or up to the end of input; nothing when the input ended
// before any byte. On a terminal that end is Ctrl+D, which ends this answer only: the stream is made
// readable again for the next one.
std::optional<std::string> readUpTo(IoContext& io, char delimiter) {
  std::string text;
  const bool read = static_cast<bool>(std::getline(io.in, text, delimiter));
  const bool delimited = read && !io.in.eof();
  if (io.in.eof() && io.terminal.ResumeAfterEndOfInput()) {
    io.in.clear();
  }
  if (!read) {
    return std::nullopt;
  }
  if (delimited) {
    text.push_back(delimiter);
  }
  return text;
}

// One line without its line break.
std::optional<std::string> readLine(IoContext& io) {
  std::optional<std::string> line = readUpTo(io, '\n');
  if (line && line->ends_with('\n')) {
    line->pop_back();
  }
  return line;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  // from_chars takes "-" but not "+".
  std::string_view number = text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) {
    return std::nullopt;
  }
  return value;
}

// One line from the terminal with echo off. The label is written only once echo is off, so that
// nothing typed early shows and nothing is flushed away by the mode change.
util::Result<std::optional<std::string>> readHidden(IoContext& io, std::string_view label) {
  // Catches the signals that would end the process, so that the read stops instead of the process
  // dying with echo still off; it outlives the echo guard, so the terminal is restored first. The read
  // itself is interrupted too, for a line still being typed.
  const SignalCatcher interrupter(
      std::vector<int>(std::begin(kInterruptingSignals), std::end(kInterruptingSignals)),
      AfterSignal::kInterruptReads);
  auto echoOff = io.terminal.DisableEcho();
  if (!echoOff) {
    return echoOff.Err();
  }
  PrintError(io.err, "{}: ", label);
  std::optional<std::string> line;
  if (io.terminal.WaitForInput(interrupter.Caught())) {
    line = readLine(io);
  }
  if (const int signal = interrupter.Signal(); signal != 0) {
    io.in.clear();
    return InterruptedError(signal);
  }
  return line;
}

util::Result<std::optional<std::string>> readVisible(IoContext& io, std::string_view label) {
  PrintError(io.err, "{}: ", label);
  std::optional<std::string> line = readLine(io);
  // A password file written with Windows line ends must still log in.
  if (line && line->ends_with('\r')) {
    line->pop_back();
  }
  return line;
}

} // namespace

std::string TrimSpace(std::string_view text) {
  while (std::size_t n = leadingSpace(text)) {
    text.remove_prefix(n);
  }
  while (std::size_t n = trailingSpace(text)) {
    text.remove_suffix(n);
  }
  return std::string(text);
}

util::Result<std::string> StringPrompt(IoContext& io, std::string_view message, bool isRequired,
                                       std::string_view answeredBy) {
  if (io.settings.noInput) {
    return AnswerNeeded(answeredBy);
  }
  while (true) {
    PrintMessage(io.out, "{}: ", message);
    std::optional<std::string> line = readLine(io);
    if (!line && InputClosed(io)) {
      if (isRequired) {
        return InputClosedError(answeredBy);
      }
      return std::string();
    }
    std::string answer = TrimSpace(line.value_or(""));
    if (!isRequired || !answer.empty()) {
      return answer;
    }
  }
}

util::Result<std::string> StringPromptWithValidationAndDefaultValue(IoContext& io, std::string_view message,
                                                                    std::string_view name,
                                                                    const re2::RE2& validation,
                                                                    std::string_view defaultValue,
                                                                    std::string_view answeredBy) {
  if (io.settings.noInput) {
    return AnswerNeeded(answeredBy);
  }
  if (defaultValue.empty()) {
    PrintMessage(io.out, "{}: ", message);
  } else {
    PrintMessage(io.out, "{} [{}]: ", message, defaultValue);
  }
  // Nothing repeats here, so a closed input is refused as an empty answer is.
  std::string answer = TrimSpace(readLine(io).value_or(""));
  if (answer.empty() && !defaultValue.empty()) {
    return std::string(defaultValue);
  }
  if (re2::RE2::PartialMatch(answer, validation)) {
    return answer;
  }
  return util::Error(fmt::format("please provide a valid {}", name));
}

util::Result<std::string> StringPromptWithValidation(IoContext& io, std::string_view message,
                                                     std::string_view name, const re2::RE2& validation,
                                                     std::string_view answeredBy) {
  return StringPromptWithValidationAndDefaultValue(io, message, name, validation, "", answeredBy);
}

util::Result<std::int64_t> NumericPrompt(IoContext& io, std::string_view label, bool isRequired,
                                         std::int64_t min, std::int64_t max, std::string_view answeredBy) {
  if (io.settings.noInput) {
    return AnswerNeeded(answeredBy);
  }
  std::optional<std::string> line;
  while (true) {
    PrintError(io.err, "{}: ", label);
    line = readLine(io);
    if (line || !isRequired) {
      break;
    }
    // Nothing read: asked again unless the input is closed, where no answer could ever come.
    if (InputClosed(io)) {
      return InputClosedError(answeredBy);
    }
  }
  std::optional<std::int64_t> value = parseInteger(line.value_or(""));
  if (!value) {
    return util::Error("not a valid number");
  }
  if (*value < min) {
    return util::Error(fmt::format("value {} is less than {}", *value, min));
  }
  if (*value > max) {
    return util::Error(fmt::format("value {} is more than {}", *value, max));
  }
  return *value;
}

util::Result<std::string> MultilinePrompt(IoContext& io, std::string_view label, bool isRequired,
                                          std::string_view answeredBy) {
  if (io.settings.noInput) {
    return AnswerNeeded(answeredBy);
  }
  constexpr char kEndOfText = '\x1d';
  while (true) {
    PrintMessage(io.out, "{} Press Ctrl + D when done.\n", label);
    // The end byte is part of what was read and is not white space, so it stays.
    std::optional<std::string> text = readUpTo(io, kEndOfText);
    if (!text && InputClosed(io)) {
      if (isRequired) {
        return InputClosedError(answeredBy);
      }
      return std::string();
    }
    std::string answer = TrimSpace(text.value_or(""));
    if (answer.ends_with('\n')) {
      answer.pop_back();
    }
    if (!isRequired || !answer.empty()) {
      return answer;
    }
  }
}

util::Result<std::string> SensitivePrompt(IoContext& io, std::string_view label,
                                          std::string_view answeredBy) {
  if (io.settings.noInput) {
    return AnswerNeeded(answeredBy);
  }
  while (true) {
    util::Result<std::optional<std::string>> answer =
        io.terminal.StdinIsTerminal() ? readHidden(io, label) : readVisible(io, label);
    if (!answer && InterruptionSignal(answer.Err()) == 0) {
      return answer.Err(); // echo could not be switched off: nothing was asked
    }
    PrintMessage(io.out, "\n");
    if (!answer) {
      return answer.Err();
    }
    if (!answer->has_value() && InputClosed(io)) {
      return InputClosedError(answeredBy);
    }
    if (answer->has_value() && !(*answer)->empty()) {
      return std::move(**answer);
    }
  }
}

} // namespace nubo::cli
