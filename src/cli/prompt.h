#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "cli/io.h"
#include "util/result.h"

namespace nubo::cli {

// Name patterns, checked against names whether they come from a prompt or from a flag.
const re2::RE2& NameValidation();       // project names
const re2::RE2& VolumeNameValidation(); // volume names
const re2::RE2& BucketNameValidation(); // bucket names
const re2::RE2& EmailValidation();      // e-mail addresses

// "no input: standard input is closed": a prompt that needs an answer found its input ended for good.
// Compared by identity.
const util::Error& NoInputError();
// NoInputError wrapped in "...: use ANSWERED-BY", so that a script learns how to give the answer it
// lacked; the bare error when `answeredBy` is empty.
util::Error InputClosedError(std::string_view answeredBy);
// "an answer is needed but NUBO_NO_INPUT is set": a prompt refused to wait for an answer that nobody
// can give. Compared by identity; the error a prompt returns wraps it and names how to give the answer.
const util::Error& AnswerNeededError();
// AnswerNeededError wrapped in "...: use ANSWERED-BY", or the bare error when `answeredBy` is empty.
util::Error AnswerNeeded(std::string_view answeredBy);
// A signal (SIGINT, SIGTERM, SIGHUP or SIGQUIT) during SensitivePrompt, returned once the terminal is
// restored. Compared by identity; InterruptionSignal tells the signals apart.
const util::Error& InterruptedError(int signal = SIGINT);
// The signal behind an error from InterruptedError; 0 for any other error.
int InterruptionSignal(const util::Error& error);

// True once standard input has ended for good: it is not a terminal (where Ctrl+D ends only one
// answer) and has nothing more to read.
bool InputClosed(const IoContext& io);

// Removes leading and trailing ASCII and Unicode white space from UTF-8 text.
std::string TrimSpace(std::string_view text);

// Prompts read `io.in` and write their labels to `io.out` or `io.err`. Each read takes one line, or
// whatever is left when the input ends without a line break. A prompt that must have an answer fails
// with InputClosedError(answeredBy) once the input is closed, so that scripts never hang.
//
// Each prompt also takes `answeredBy`: how a script gives the same answer without being asked (a flag such
// as "--yes", or "the VOLUME argument"). Under NUBO_NO_INPUT every prompt fails at once with
// AnswerNeeded(answeredBy), before writing its label or reading anything.

// "MESSAGE: " on standard output; the trimmed line. Asks again while `isRequired` and the answer is
// blank.
util::Result<std::string> StringPrompt(IoContext& io, std::string_view message, bool isRequired,
                                       std::string_view answeredBy = {});

// "MESSAGE: " or "MESSAGE [DEFAULT]: " on standard output, one attempt: the default for a blank
// answer, else the trimmed answer when `validation` matches it, else "please provide a valid NAME"
// (also at a closed input, which answers nothing).
util::Result<std::string> StringPromptWithValidationAndDefaultValue(IoContext& io, std::string_view message,
                                                                    std::string_view name,
                                                                    const re2::RE2& validation,
                                                                    std::string_view defaultValue,
                                                                    std::string_view answeredBy = {});
util::Result<std::string> StringPromptWithValidation(IoContext& io, std::string_view message,
                                                     std::string_view name, const re2::RE2& validation,
                                                     std::string_view answeredBy = {});

// "LABEL: " on standard error, one attempt: a signed decimal integer within [min, max]. Only the line
// break is removed, so surrounding spaces make the answer invalid.
util::Result<std::int64_t> NumericPrompt(IoContext& io, std::string_view label, bool isRequired,
                                         std::int64_t min, std::int64_t max,
                                         std::string_view answeredBy = {});

// "LABEL Press Ctrl + D when done.\n" on standard output; the text up to the byte 0x1D or the end of
// input, trimmed. Asks again while `isRequired` and the text is blank.
util::Result<std::string> MultilinePrompt(IoContext& io, std::string_view label, bool isRequired,
                                          std::string_view answeredBy = {});

// "LABEL: " on standard error; one line read with echo off when standard input is a terminal, as
// typed (only the line break removed, and from a pipe or file a "\r" before it). Asks again while the
// answer is empty. Writes "\n" to standard output after each read, since the user's Enter was not
// echoed.
util::Result<std::string> SensitivePrompt(IoContext& io, std::string_view label,
                                          std::string_view answeredBy = {});

} // namespace nubo::cli
