/*
 * Implements two administrative commands that write to the platform's data folder, one creating a
 * user and the other a promo code. Both go through the same steps: parse flags, validate them,
 * open the folder, make the change, then report on the output stream. Exit code 2 means the
 * command line was wrong, 1 that a later step failed, and 0 success.
 */
#include <charconv>
#include <istream>
#include <ostream>

#include "command_line.h"
#include "commands.h"
#include "store/data_folder.h"
#include "store/users.h"

namespace nubo::platform {
namespace {

// "10", "10.5" or "10.50" euro as cents.
std::optional<std::int64_t> parseEuros(const std::string& text) {
  const std::size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  // Rejects ".5", "10." and "10.505": digits are needed before the point, and one or two after it.
  if (whole.empty() || fraction.size() > 2 || (dot != std::string::npos && fraction.empty())) {
    return std::nullopt;
  }
  // Pads on the right, so "12.5" gives "50" and the result is 12 * 100 + 50 = 1250 cents, not
  // 1205.
  fraction.resize(2, '0');
  std::int64_t euros = 0;
  std::int64_t cents = 0;
  auto parse = [](const std::string& digits, std::int64_t& value) {
    // from_chars stops at the first character that is not a digit, so comparing end with the end
    // of the text rejects "10x".
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && end == digits.data() + digits.size() && value >= 0;
  };
  // The cap on euros also keeps the multiplication by 100 far from overflowing.
  if (!parse(whole, euros) || !parse(fraction, cents) || euros > 1'000'000) {
    return std::nullopt;
  }
  return euros * 100 + cents;
}

} // namespace

int RunUserAdd(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  auto flags = ParseFlags(args, {"data", "email", "plan"},
                          {"password-stdin", "onboarding-pending", "password-change-required"});
  if (!flags) {
    err << "nubo-platform user add: " << flags.Err().Message() << "\n";
    return 2;
  }
  NewUser user;
  user.email = flags->Value("email");
  user.plan = flags->Has("plan") ? flags->Value("plan") : "paid";
  user.onboardingPending = flags->Has("onboarding-pending");
  user.passwordChangeRequired = flags->Has("password-change-required");
  if (user.email.find('@') == std::string::npos || !flags->Has("password-stdin") ||
      (user.plan != "free" && user.plan != "paid")) {
    err << "nubo-platform user add: needs --email ADDRESS, --password-stdin and a --plan of free or paid\n";
    return 2;
  }
  // Passwords never appear on a command line, where other users could read them.
  std::getline(in, user.password);
  // getline drops only the newline, so a line ending in CRLF would otherwise leave a carriage
  // return in the password.
  if (!user.password.empty() && user.password.back() == '\r') {
    user.password.pop_back();
  }
  // Also covers input that ends at once, as getline then leaves the string empty.
  if (user.password.empty()) {
    err << "nubo-platform user add: no password on standard input\n";
    return 1;
  }
  // Opened only after the flags and password have passed, so a rejected call never reaches the
  // data folder.
  auto db = OpenDataFolder(flags->Value("data"));
  if (!db) {
    err << "nubo-platform user add: " << db.Err().Message() << "\n";
    return 1;
  }
  auto account = CreateUser(**db, user);
  if (!account) {
    err << "nubo-platform user add: " << account.Err().Message() << "\n";
    return 1;
  }
  out << *account << "\n";
  return 0;
}

int RunPromoAdd(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto flags = ParseFlags(args, {"data", "code", "amount"}, {});
  if (!flags) {
    err << "nubo-platform promo add: " << flags.Err().Message() << "\n";
    return 2;
  }
  // Parsed before the check below, so a malformed amount and an empty code share one usage
  // message.
  const auto cents = parseEuros(flags->Value("amount"));
  if (flags->Value("code").empty() || !cents) {
    err << "nubo-platform promo add: needs --code CODE and --amount EUR (such as 10 or 12.50)\n";
    return 2;
  }
  auto db = OpenDataFolder(flags->Value("data"));
  if (!db) {
    err << "nubo-platform promo add: " << db.Err().Message() << "\n";
    return 1;
  }
  if (util::Status added = AddPromoCode(**db, flags->Value("code"), *cents); !added) {
    err << "nubo-platform promo add: " << added.Err().Message() << "\n";
    return 1;
  }
  out << "promo code " << flags->Value("code") << " added\n";
  return 0;
}

} // namespace nubo::platform
