// The real executable with a hostile or broken home: a configuration file that is no plain file, one
// that cannot be read, a full disk, many logins at once, and output files that cannot be written.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "e2e/nubo_run.h"
#include "support/mock_platform.h"
#include "support/text_helpers.h"

namespace nubo::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Appended directly to the load error in the tests below, because that error ends without a
// newline: the expected text reads "...: Is a directoryCannot perform this action." and is
// compared byte for byte.
constexpr const char* kUnauthenticated = "Cannot perform this action.\nYou need to login first, please run "
                                         "the following command:\n\tnubo auth login\n\n"
                                         "Cannot perform command: not authenticated\n";
// The e-mail and the password, one line each, as the login prompts read them. The password lacks
// the "pw-" prefix, so LoginPlatform hands out "tok-1", the token the single-login tests look for.
constexpr const char* kLoginInput = "me@example.com\ns3cret\n";

// Whatever a write may have left beside the configuration file.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> names;
  // Lists just this folder, not its subfolders, and throws when the folder is missing. The order
  // is unspecified, which is harmless while callers expect an empty list or a single name.
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() != "config.json") {
      names.push_back(entry.path().filename().string());
    }
  }
  return names;
}

// Logs in as "me@example.com" and answers the token check; the token handed out is the one the
// password asks for ("pw-N" gets "tok-N"), so concurrent logins each write their own.
struct LoginPlatform {
  MockPlatform mock;
  LoginPlatform() {
    mock.On("POST", "/v1/login", [](const RecordedRequest& request) {
      // A request without a password yields an empty string here and so "tok-1", instead of an
      // exception inside the handler.
      const std::string password = request.JsonBody().value("password", "");
      // Dropping the three characters of "pw-" keeps the number: "pw-7" becomes "tok-7". A test
      // can therefore tell from the stored token which login wrote the file.
      const std::string token = password.starts_with("pw-") ? "tok-" + password.substr(3) : "tok-1";
      return MockResponse::Json(200,
                                MockPlatform::Envelope(200, Json{{"account", "acc-1"},
                                                                 {"token", token},
                                                                 {"user_name", "Ada"},
                                                                 {"must_complete_onboarding", false},
                                                                 {"must_change_password_after_login", false},
                                                                 {"billing_plan", "pro"}}));
    });
    mock.AcceptAnyToken();
    mock.AllowUnmatched();
  }
};

// Each case puts something other than a file at the configuration path of a fresh home and runs a
// command that needs a login. The client has to report the load error, go on as if nobody were
// logged in, and leave the object in place.
TEST(HostileConfig, NotAPlainFileIsReportedAndNeverHangs) {
  struct Case {
    std::string name;
    // Receives the configuration path itself, which does not exist yet when this is called.
    std::function<void(const fs::path&)> make;
    std::string wantErr;
  };
  // The verbs differ on purpose. A directory can be opened for reading and fails at the first
  // read, while the FIFO and the device have to be refused at the open step. Reading /dev/zero
  // would go on without end.
  const std::vector<Case> cases = {
      {"a directory", [](const fs::path& p) { fs::create_directory(p); },
       "Cannot load config file read {}: Is a directory"},
      // Opening a FIFO for reading waits for a writer that never comes.
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "Cannot load config file open {}: not a regular file"},
      {"a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "Cannot load config file open {}: not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoginPlatform platform;
    NuboRun nubo;
    // Only the parent is created: mkfifo and create_symlink need it, and both fail if the path
    // itself already exists.
    fs::create_directories(nubo.ConfigFile().parent_path());
    c.make(nubo.ConfigFile());
    // Looks at the link and not at what it leads to, so the device case records a symbolic link
    // and the later comparison notices if the link was replaced.
    const fs::file_type type = fs::symlink_status(nubo.ConfigFile()).type();
    std::string wantErr = c.wantErr;
    // Each wantErr must contain "{}"; without it find returns npos and replace throws.
    wantErr.replace(wantErr.find("{}"), 2, nubo.ConfigFile().string());

    const ProcessResult r = nubo({"ls"});
    // Tells a client stuck on the FIFO apart from one that merely failed.
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, wantErr + kUnauthenticated);
    EXPECT_EQ(fs::symlink_status(nubo.ConfigFile()).type(), type); // left alone
  }
}

// The release check may note a silent release location beside the file (a loaded machine can make it
// miss its patience); these tests are about the file's own writes.
constexpr const char* kNoReleaseCheck = "NUBO_NO_UPDATE_NOTIFIER";

// The configuration path is itself a directory, so logout fails twice: once reading it and once
// renaming the new file over it. Both messages are expected back to back, the first without a
// newline.
TEST(HostileConfig, WritingIntoADirectoryFailsCleanly) {
  NuboRun nubo;
  nubo.SetEnv(kNoReleaseCheck, "1");
  // Creates config.json as a directory together with its missing parents.
  fs::create_directories(nubo.ConfigFile());
  const ProcessResult r = nubo({"auth", "logout"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Cannot load config file read " + nubo.ConfigFile().string() +
                       ": Is a directoryCannot save authentication token to configuration file: rename " +
                       nubo.ConfigFile().string() + ": Is a directory\n");
  EXPECT_TRUE(fs::is_directory(nubo.ConfigFile()));
  // leftovers skips the entry named config.json, so an empty list shows that the temporary file
  // was removed after the failed rename.
  EXPECT_EQ(leftovers(nubo.ConfigFile().parent_path()), std::vector<std::string>{});
}

// A link the user placed in their private folder is followed, so a linked configuration stays linked.
// Any other link is read through, but a write replaces the link itself: whoever placed it chooses no
// file for the client to overwrite.
TEST(HostileConfig, WritesFollowOnlyTheUsersOwnSymbolicLinks) {
  // One platform serves all cases, while each case gets its own home, so no link or mode carries
  // over to the next.
  LoginPlatform platform;
  struct Case {
    std::string name;
    bool targetExists;
    bool openFolder;   // group and others may write to the configuration folder
    bool strangerLink; // the link belongs to another user (only root can make one)
    bool followed;
  };
  // A link is followed when it is the user's own and its folder is private. Changing either
  // condition makes the write replace the link.
  const std::vector<Case> cases = {
      {"the user's own link", true, false, false, true},
      {"a link in a folder others may write to", true, true, false, false},
      {"a dangling link in a folder others may write to", false, true, false, false},
      {"another user's link", true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.strangerLink && ::geteuid() != 0) {
      // Moves on to the next case instead of calling GTEST_SKIP, which would return from the whole
      // test and mark it skipped.
      continue; // only root can give a link away
    }
    NuboRun nubo;
    const fs::path folder = nubo.ConfigFile().parent_path();
    const fs::path elsewhere = nubo.Home() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(folder);
    const fs::path target = elsewhere / "chosen";
    // The server address has to be the mock's, since the login sends its request there. The token
    // "old" differs from "tok-1", so a write that did not happen is noticed.
    const std::string original = Json{{"server_url", platform.mock.ApiRoot()}, {"auth_token", "old"}}.dump();
    if (c.targetExists) {
      WriteFile(target, original);
    } else {
      // The dangling case needs the same settings later but must not have a target yet, so they
      // wait in a separate file.
      WriteFile(nubo.Home() / "seed.json", original);
    }
    fs::create_symlink(target, nubo.ConfigFile());
    if (c.openFolder) {
      // Sets mode 0777 exactly, whatever the umask, and without a sticky bit.
      fs::permissions(folder, fs::perms::all);
    }
    if (c.strangerLink) {
      // lchown changes the owner of the link itself. chown would follow it and give away the
      // target, which is a different situation from the one tested.
      ASSERT_EQ(::lchown(nubo.ConfigFile().c_str(), 65534, 65534), 0);
    }

    if (!c.targetExists) {
      // Nothing to read: the defaults are written where the link was, not where it pointed.
      const ProcessResult first = nubo({"auth", "login", "--help"});
      EXPECT_EQ(first.exitCode, 0) << first.err;
      // Combined with symlink_status this also notices a link at the target path, even a dangling
      // one, which a plain exists would report as absent.
      EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
      EXPECT_EQ(fs::symlink_status(nubo.ConfigFile()).type(), fs::file_type::regular);
      // The first run has already put a regular file here, so copy_file would fail without
      // overwrite_existing. The copy gives the login below the mock's address.
      fs::copy_file(nubo.Home() / "seed.json", nubo.ConfigFile(), fs::copy_options::overwrite_existing);
    }
    const ProcessResult login = nubo({"auth", "login"}, kLoginInput);
    EXPECT_EQ(login.exitCode, 0) << login.err;
    // The place where the new token must land: behind the link when it is followed, otherwise at
    // the configuration path, where the link used to be.
    const fs::path written = c.followed ? target : nubo.ConfigFile();
    EXPECT_EQ(fs::symlink_status(written).type(), fs::file_type::regular);
    // The mask drops the set-id and sticky bits, leaving the nine permission bits to equal 0600.
    EXPECT_EQ(fs::status(written).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Json::parse(ReadFile(written))["auth_token"], "tok-1");
    // Three outcomes: a followed link is still a link, a replaced link leaves its old target byte
    // for byte as it was, and a dangling link's target has not been created.
    if (c.followed) {
      EXPECT_TRUE(fs::is_symlink(nubo.ConfigFile()));
    } else if (c.targetExists) {
      EXPECT_EQ(ReadFile(target), original);
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    }
    // A temporary file made beside the link's target would appear here next to "chosen".
    EXPECT_EQ(leftovers(elsewhere),
              c.targetExists ? std::vector<std::string>{"chosen"} : std::vector<std::string>{});
  }
}

// A file that exists but cannot be opened must not be taken for a missing one and overwritten with
// defaults, which would lose the stored token.
TEST(HostileConfig, UnreadableFileIsKept) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "file modes do not stop root from reading; the FIFO case covers an unopenable file";
  }
  LoginPlatform platform;
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
  // Mode 0000 stops even the owner from reading, though the owner may still change the mode back.
  fs::permissions(nubo.ConfigFile(), fs::perms::none);
  const ProcessResult r = nubo({"ls"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Cannot load config file open " + nubo.ConfigFile().string() + ": Permission denied" +
                       kUnauthenticated);
  // The test runs as the same user as the client, so it needs the read permission back before it
  // can check the content.
  fs::permissions(nubo.ConfigFile(), fs::perms::owner_read);
  EXPECT_EQ(Json::parse(ReadFile(nubo.ConfigFile()))["auth_token"], "tok");
}

// Twenty logins at once: the file always parses and holds one of the logins, whole.
TEST(HostileConfig, ConcurrentLoginsLeaveOneWholeFile) {
  constexpr int kLogins = 20;
  LoginPlatform platform;
  NuboRun nubo;
  nubo.SetEnv(kNoReleaseCheck, "1");
  nubo.WriteConfig(platform.mock.ApiRoot());
  // Declared after nubo and therefore destroyed first. The destructor of a future from std::async
  // waits for its task, so no thread outlives the object it refers to.
  std::vector<std::future<ProcessResult>> runs;
  for (int i = 0; i < kLogins; ++i) {
    // The async policy forces a thread for each login; the default could defer the calls and run
    // them one by one in get(). The counter is captured by value because the loop moves on, while
    // nubo is shared by all threads.
    runs.push_back(std::async(std::launch::async, [&nubo, i] {
      return nubo({"auth", "login"}, "me@example.com\npw-" + std::to_string(i) + "\n");
    }));
  }
  // Collects "tok-0" to "tok-19", the tokens that the file may end up with. Which login wins is
  // left open.
  std::set<std::string> written;
  for (int i = 0; i < kLogins; ++i) {
    // get() waits for its run, so after this loop all the logins have exited and the file no
    // longer changes.
    const ProcessResult r = runs[static_cast<std::size_t>(i)].get();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(Contains(r.err, "Cannot load config file")) << r.err; // no reader saw a partial file
    written.insert("tok-" + std::to_string(i));
  }
  // The last argument turns exceptions off: broken text gives a discarded value, and the assertion
  // below can then print the file.
  const Json config = Json::parse(ReadFile(nubo.ConfigFile()), nullptr, false);
  ASSERT_FALSE(config.is_discarded()) << ReadFile(nubo.ConfigFile());
  EXPECT_EQ(config["server_url"], platform.mock.ApiRoot());
  // A missing token is read as an empty string, which is not in the set and so fails the check
  // too.
  EXPECT_TRUE(written.contains(config.value("auth_token", ""))) << config.dump();
  EXPECT_EQ(config["account"], "acc-1");
  // Twenty writers worked in this folder, and each must have renamed or removed its own temporary
  // file.
  EXPECT_EQ(leftovers(nubo.ConfigFile().parent_path()), std::vector<std::string>{});
}

// A small tmpfs, filled up, in a mount namespace of the run's own: needs the right to mount.
TEST(HostileConfig, FullDiskKeepsTheOldFileAndLeavesNoPartialOutput) {
  LoginPlatform platform;
  // Answers the second command of the script, so that it gets as far as saving the token and fails
  // on the disk and not on the request.
  platform.mock.On("POST", "/v1/tokens/deploy", [](const RecordedRequest&) {
    return MockResponse::Json(201,
                              MockPlatform::Envelope(201, Json{{"id", "t-1"}, {"token", "s3cr3t-token"}}));
  });
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "old", "acc-1");
  // Taken before the script runs, to be compared with what the script prints from inside its own
  // mount.
  const std::string original = ReadFile(nubo.ConfigFile());
  const fs::path folder = nubo.ConfigFile().parent_path();
  // The mount hides the folder's content, so the configuration is saved in the home first and
  // copied back in. With 4 KiB pages, the configuration and the old token take one page each of
  // the 16 KiB and "fill" takes the rest. A new file can then still be created but gets no data,
  // hence the "write" errors. Exit code 77 means that mounting was refused.
  const std::string script = R"(
    folder="$1"; nubo="$2"
    cp "$folder/config.json" "$HOME/saved.json"
    mount -t tmpfs -o size=16k tmpfs "$folder" 2>/dev/null || exit 77
    cp "$HOME/saved.json" "$folder/config.json"
    printf old-token > "$folder/token"
    head -c 1048576 /dev/zero > "$folder/fill" 2>/dev/null
    "$nubo" auth login; echo "login=$?"
    "$nubo" auth tokens create -o "$folder/token"; echo "token=$?"
    echo "[$(cat "$folder/config.json")]"; echo "[$(cat "$folder/token")]"; ls -A "$folder"
  )";
  ProcessOptions options;
  options.executable = "/usr/bin/unshare";
  // After -c and the script, "sh" becomes $0, the folder $1 and the client $2. The mount exists
  // only in the namespace that -m creates, so the test cannot look into it from outside and the
  // script has to print the final state.
  options.args = {"-m", "/bin/sh", "-c", script, "sh", folder.string(), NUBO_BINARY};
  options.environment = DefaultEnvironment(nubo.Home());
  options.workingDirectory = nubo.Home();
  // The script's commands share this input. The login is the first of them to read it and so gets
  // both lines.
  options.standardInput = kLoginInput;
  const ProcessResult r = RunProcess(options);
  // Covers unshare failing to start, the script's own code 77, and unshare reporting that it may
  // not create the namespace. These say something about the machine and not about the client.
  if (!r.error.empty() || r.exitCode == 77 || Contains(r.err, "unshare: ")) {
    GTEST_SKIP() << "cannot mount a small file system here: " << r.error << r.err;
  }
  // Each exit code is echoed right after its command, because the script itself ends with that of
  // ls.
  EXPECT_TRUE(Contains(r.out, "login=1\n")) << r.out << r.err;
  EXPECT_TRUE(Contains(r.err, "Cannot save authentication token to configuration file: write " +
                                  (folder / "config.json").string() + ": No space left on device\n"))
      << r.err;
  EXPECT_TRUE(Contains(r.out, "token=1\n")) << r.out;
  EXPECT_TRUE(Contains(r.err, "Cannot save token to output file: write " + (folder / "token").string() +
                                  ": no space left on device\n"))
      << r.err;
  // The old files are whole and nothing else is left.
  EXPECT_TRUE(Contains(r.out, "[" + original + "]\n[old-token]\nconfig.json\nfill\ntoken\n")) << r.out;
}

// When the output file cannot be written, the keys have to appear on standard output, as they
// would otherwise be lost to the user, and the command still has to fail.
TEST(HostileOutputFile, UnwritablePlacesShowTheKeysAndFail) {
  LoginPlatform platform;
  platform.mock.On("GET", "/v1/buckets/name/my-bucket/credentials", [](const RecordedRequest&) {
    return MockResponse::Json(200,
                              MockPlatform::Envelope(200, Json{{"AccessKey", "AK"}, {"SecretKey", "SK"}}));
  });
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
  const fs::path folder = nubo.Home() / "folder";
  fs::create_directory(folder);
  struct Case {
    fs::path target;
    std::string why;
  };
  // A missing parent folder, a folder as the target, and a device. /dev/full can be opened and
  // fails on writing, so the "open" message shows that it is refused before any key is written to
  // it.
  for (const Case& c : {Case{nubo.Home() / "missing" / "keys", "no such file or directory"},
                        Case{folder, "is a directory"}, Case{"/dev/full", "not a regular file"}}) {
    SCOPED_TRACE(c.target.string());
    const ProcessResult r = nubo({"buckets", "credentials", "-o", c.target.string(), "my-bucket"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.starts_with("Cannot save your credentials to the specified file: open " +
                                  c.target.string() + ": " + c.why))
        << r.err;
    EXPECT_TRUE(Contains(r.out, "AK")) << r.out; // shown, since the file has not got them
  }
  // The folder was itself a target, and a temporary file placed inside it would show here.
  EXPECT_TRUE(fs::is_empty(folder));
}

// What a folder holds, each entry as its kind, mode and content (a link as its target), so a test sees
// any change and anything left behind.
std::map<std::string, std::string> scene(const fs::path& dir) {
  std::map<std::string, std::string> entries;
  // The iterator does not descend through links to directories, so each link is described once, as
  // a link, and its target separately if it lies under dir.
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const fs::file_status status = fs::symlink_status(entry.path());
    // The key is the path relative to dir, such as "elsewhere/keys". The map sorts its keys, so
    // two scenes compare equal whatever order the file system lists them in.
    std::string& described = entries[entry.path().lexically_relative(dir).string()];
    // The mode is written in octal without a leading zero: 0600 gives "600 ", so a saved key file
    // begins with "600 file ".
    described = fmt::format("{:o} ", static_cast<unsigned>(status.permissions()));
    if (status.type() == fs::file_type::symlink) {
      described += "link to " + fs::read_symlink(entry.path()).string();
    } else if (status.type() == fs::file_type::regular) {
      described += "file " + ReadFile(entry.path());
    } else {
      // Directories end up here. Their mode is recorded, and their content shows up as entries of
      // its own.
      described += "other";
    }
  }
  return entries;
}

// Follows links, so it identifies the file that a link leads to. A path that cannot be examined
// gives 0, which the caller takes to mean that no old file was there.
ino_t inodeOf(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The two values come back in the saved file as ACCESS_KEY=AK and SECRET_KEY=SK, one per line.
void serveCredentials(MockPlatform& mock) {
  mock.On("GET", "/v1/buckets/name/my-bucket/credentials", [](const RecordedRequest&) {
    return MockResponse::Json(200,
                              MockPlatform::Envelope(200, Json{{"AccessKey", "AK"}, {"SecretKey", "SK"}}));
  });
}

// Keys and tokens go to a new owner-only file renamed over the old one. A link is followed only when
// the user or root placed it, and nothing is written where any user could swap the file underneath.
TEST(HostileOutputFile, ReplacedWholeThroughTrustedLinksOnly) {
  LoginPlatform platform;
  serveCredentials(platform.mock);
  struct Case {
    std::string name;
    std::function<void(const fs::path& dir)> make; // the scene around dir/"keys", the path given to -o
    std::string written;                           // where the keys land, under dir; empty when refused
    std::string why;                               // the refusal, "{dir}" standing for dir
    bool needsRoot = false;
  };
  // Sets the mode explicitly, as the umask could narrow it. Starting from 0644, the later check
  // for 600 proves that the client did not simply keep the old mode.
  const auto oldFile = [](const fs::path& path) {
    fs::create_directories(path.parent_path());
    WriteFile(path, "old");
    fs::permissions(path, fs::perms(0644));
  };
  // Cases with an empty "written" must be refused and leave the scene unchanged. The links are
  // relative in some cases and absolute in another, so both ways of resolving a target are
  // covered.
  const std::vector<Case> cases = {
      {"an existing file others may read", [&](const fs::path& d) { oldFile(d / "keys"); }, "keys", ""},
      {"the user's own link, which stays a link",
       [&](const fs::path& d) {
         oldFile(d / "elsewhere" / "keys");
         fs::create_symlink("elsewhere/keys", d / "keys");
       },
       "elsewhere/keys", ""},
      {"the user's own dangling link",
       [](const fs::path& d) {
         // Creates the folder but not the file, so the link dangles and the client has to create
         // "new" behind it.
         fs::create_directory(d / "elsewhere");
         fs::create_symlink(d / "elsewhere" / "new", d / "keys");
       },
       "elsewhere/new", ""},
      {"another user's link",
       [&](const fs::path& d) {
         oldFile(d / "elsewhere" / "keys");
         fs::create_symlink("elsewhere/keys", d / "keys");
         // Only the link changes hands and its target stays with the test's user, so the link's
         // owner is the sole reason to refuse. A failed ASSERT here leaves this lambda and not the
         // whole test.
         ASSERT_EQ(::lchown((d / "keys").c_str(), 65534, 65534), 0);
       },
       "", "symbolic link owned by another user", true},
      {"another user's link further along",
       [&](const fs::path& d) {
         oldFile(d / "elsewhere" / "keys");
         fs::create_symlink("elsewhere/keys", d / "middle");
         ASSERT_EQ(::lchown((d / "middle").c_str(), 65534, 65534), 0);
         // The chain is keys, then middle, then elsewhere/keys. The first link is the user's own,
         // so the refusal depends on checking the later links as well, and it must name middle.
         fs::create_symlink("middle", d / "keys");
       },
       "", "symbolic link {dir}/middle is owned by another user", true},
      {"a link into a folder any user may write to",
       [&](const fs::path& d) {
         oldFile(d / "open" / "keys");
         // The folder holding the link stays private. The refusal must come from the folder that
         // the link leads into.
         fs::permissions(d / "open", fs::perms::all);
         fs::create_symlink("open/keys", d / "keys");
       },
       "", "folder {dir}/open is writable by any user and not sticky"},
      {"a folder any user may write to", [](const fs::path& d) { fs::permissions(d, fs::perms::all); }, "",
       "folder {dir} is writable by any user and not sticky"},
      {"a sticky folder any user may write to",
       [](const fs::path& d) { fs::permissions(d, fs::perms::all | fs::perms::sticky_bit); }, "keys", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) {
      continue; // only root can give a link away
    }
    NuboRun nubo;
    nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
    // A folder apart from the configuration, so that the scene holds nothing but what the case
    // made.
    const fs::path dir = nubo.Home() / "out";
    fs::create_directory(dir);
    c.make(dir);
    const fs::path target = dir / "keys";
    // Remembered before the run, so that one check afterwards covers both plain files, which must
    // not become links, and links, which must remain.
    const bool wasLink = fs::is_symlink(target);
    const std::map<std::string, std::string> before = scene(dir);
    // A reader that opened the old file before the write.
    std::ifstream held(dir / (c.written.empty() ? "keys" : c.written));
    // Zero when the run is to create the file, as with the dangling link. For a refused case the
    // path is dir itself, and the value is not used.
    const ino_t oldInode = inodeOf(dir / c.written);

    const ProcessResult r = nubo({"buckets", "credentials", "-o", target.string(), "my-bucket"});
    std::map<std::string, std::string> after = scene(dir);
    if (c.written.empty()) {
      std::string why = c.why;
      // Not each reason names the folder, so a missing placeholder is fine here; 5 is the length
      // of "{dir}".
      if (auto at = why.find("{dir}"); at != std::string::npos) {
        why.replace(at, 5, dir.string());
      }
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_TRUE(r.err.starts_with("Cannot save your credentials to the specified file: open " +
                                    target.string() + ": " + why + "\n"))
          << r.err;
      EXPECT_TRUE(Contains(r.out, "AK")) << r.out;
      // The equal scene covers modes, link targets and contents, and rules out a temporary file.
      EXPECT_EQ(after, before);
      continue;
    }
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("\nBucket credentials have been saved into the specified file.\n")) << r.out;
    EXPECT_TRUE(after[c.written].starts_with("600 file ACCESS_KEY=AK\nSECRET_KEY=SK\n")) << after[c.written];
    EXPECT_EQ(fs::is_symlink(target), wasLink);
    // A new inode shows that the file was replaced and not rewritten in place. The open stream
    // keeps the old inode in use, so its number cannot be handed out again, and the stream still
    // reads "old" in full.
    if (oldInode != 0) {
      EXPECT_NE(inodeOf(dir / c.written), oldInode);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(held), {}), "old");
    }
    // Nothing else changed, and no temporary file is left.
    after.erase(c.written);
    // The written file is removed from both scenes, since its change was checked above. What
    // remains must match exactly, including the links and the folder modes.
    std::map<std::string, std::string> expected = before;
    expected.erase(c.written);
    EXPECT_EQ(after, expected);
  }
}

// The configuration folder the client chose is narrowed to the user alone; one named with
// NUBO_CONFIG_DIR may be shared and keeps its mode, but not where anyone may replace the file. A
// folder or file of another user is neither read nor written.
TEST(HostileConfig, FolderNarrowedSharedOrRefused) {
  struct Case {
    std::string name;
    std::string variable; // NUBO_CONFIG_DIR or XDG_CONFIG_HOME, empty for the one under HOME
    // The folder's mode before the run; wantMode is the one expected afterwards.
    fs::perms mode;
    bool strangerFolder = false;
    bool strangerFile = false;
    // The default is the narrowed mode, so a case that leaves it out expects the folder to be
    // closed to others: 0750 and 0777 both become 0700.
    fs::perms wantMode = fs::perms(0700);
    std::string why = {}; // why the configuration is refused ("{}" the folder); empty when it is used
  };
  const fs::perms open = fs::perms::all;
  const fs::perms sticky = fs::perms::all | fs::perms::sticky_bit;
  // The sticky bit decides between the two shared folders. With it, other users cannot rename or
  // delete a file they do not own; without it, anyone who may write to the folder could replace
  // the configuration.
  const std::vector<Case> cases = {
      {"the home folder's, open to the group", "", fs::perms(0750)},
      {"under XDG_CONFIG_HOME, open to all", "XDG_CONFIG_HOME", open},
      {"named and readable by all", "NUBO_CONFIG_DIR", fs::perms(0755), false, false, fs::perms(0755)},
      {"named, shared and sticky", "NUBO_CONFIG_DIR", sticky, false, false, sticky},
      {"named and writable by all", "NUBO_CONFIG_DIR", open, false, false, open,
       "open {}: writable by any user and not sticky"},
      {"another user's folder", "", fs::perms(0700), true, false, fs::perms(0700),
       "open {}: owned by another user"},
      {"another user's file", "", fs::perms(0700), false, true, fs::perms(0700),
       "open {}/config.json: owned by another user"},
      {"another user's file in a named folder", "NUBO_CONFIG_DIR", fs::perms(0755), false, true,
       fs::perms(0755), "open {}/config.json: owned by another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.strangerFolder || c.strangerFile) && ::geteuid() != 0) {
      continue; // only root can give a file away
    }
    NuboRun nubo;
    fs::path folder = nubo.ConfigFile().parent_path();
    // NUBO_CONFIG_DIR names the folder itself, whereas XDG_CONFIG_HOME names its parent and "nubo"
    // is added below it.
    if (c.variable == "NUBO_CONFIG_DIR") {
      folder = nubo.Home() / "shared";
      nubo.SetEnv(c.variable, folder.string());
    } else if (c.variable == "XDG_CONFIG_HOME") {
      nubo.SetEnv(c.variable, (nubo.Home() / "xdg").string());
      folder = nubo.Home() / "xdg" / "nubo";
    }
    fs::create_directories(folder);
    // No mock platform runs in this test, so the successful cases also show that logout does not
    // depend on an answer from the server.
    const std::string original = Json{{"server_url", "http://127.0.0.1:9"}, {"auth_token", "old"}}.dump();
    WriteFile(folder / "config.json", original);
    // Set after the file is written, and explicitly, because the umask would have narrowed the
    // mode at creation.
    fs::permissions(folder, c.mode);
    if (c.strangerFolder) {
      // The file inside keeps its owner, so the refusal has to name the folder.
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    if (c.strangerFile) {
      ASSERT_EQ(::chown((folder / "config.json").c_str(), 65534, 65534), 0);
    }

    const ProcessResult r = nubo({"auth", "logout"});
    // Checked for refused folders too: another user's folder and a shared one must keep their
    // modes.
    EXPECT_EQ(fs::status(folder).permissions(), c.wantMode);
    if (c.why.empty()) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.err, "");
      // The token's key is gone altogether, not left with an empty value, and the server address
      // is kept.
      EXPECT_EQ(ReadFile(folder / "config.json"), R"({"server_url":"http://127.0.0.1:9"})");
      continue;
    }
    std::string why = c.why;
    why.replace(why.find("{}"), 2, folder.string());
    // A named folder that all may write to is the one refused case without a read error: its file
    // is read, and only saving is refused. The others fail both ways, so the same reason appears
    // twice.
    const std::string readError =
        c.variable.empty() || c.strangerFile ? "Cannot load config file " + why : "";
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, readError + "Cannot save authentication token to configuration file: " + why + "\n");
    EXPECT_EQ(ReadFile(folder / "config.json"), original);
    EXPECT_EQ(leftovers(folder), std::vector<std::string>{});
  }
}

// The same rules as seen by an ordinary user (uid 65534) next to files root placed. Root counts as
// another user for the configuration, which holds this user's token alone; a link root placed is
// followed, as root could write the file anyway.
TEST(HostileConfig, AnOrdinaryUserBesideRootsFiles) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) {
    GTEST_SKIP() << "needs root and setpriv to run the client as another user";
  }
  // The same number is spelled out in the setpriv arguments below, and the two have to change
  // together.
  constexpr uid_t kNobody = 65534;
  LoginPlatform platform;
  serveCredentials(platform.mock);
  // setpriv becomes the program that is run, and the client moves into its arguments, ahead of the
  // client's own. Clearing the groups matters, as the process would otherwise keep root's
  // supplementary groups. The arguments are taken by value, so the insertion works on a copy.
  const auto asNobody = [](NuboRun& nubo, std::vector<std::string> args) {
    nubo.SetExecutable("/usr/bin/setpriv");
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", NUBO_BINARY});
    return nubo(args);
  };
  // Hands over the entries first and then the folder itself. lchown keeps links from passing the
  // change on to their targets.
  const auto giveAway = [](const fs::path& path) {
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
  };

  {
    SCOPED_TRACE("root's configuration folder in the user's home");
    NuboRun nubo;
    nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
    const fs::path folder = nubo.ConfigFile().parent_path();
    // Opened for reading by all, so that ordinary permissions would let the user in and ownership
    // is left as the reason for the refusal.
    fs::permissions(folder, fs::perms(0755));
    fs::permissions(nubo.ConfigFile(), fs::perms(0644));
    // The home and the folder between it and the configuration go to the user; the configuration
    // folder and its file stay root's.
    ASSERT_EQ(::chown(nubo.Home().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(folder.parent_path().c_str(), kNobody, kNobody), 0);
    const std::string original = ReadFile(nubo.ConfigFile());
    const ProcessResult r = asNobody(nubo, {"auth", "logout"});
    EXPECT_EQ(r.exitCode, 1);
    const std::string why = "open " + folder.string() + ": owned by another user";
    EXPECT_EQ(r.err, "Cannot load config file " + why +
                         "Cannot save authentication token to configuration file: " + why + "\n");
    EXPECT_EQ(ReadFile(nubo.ConfigFile()), original);
  }
  {
    SCOPED_TRACE("a shared sticky folder of root's, named with NUBO_CONFIG_DIR");
    NuboRun nubo;
    const fs::path shared = nubo.Home() / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    // The shared folder itself is not handed over, so root still owns it while the user may create
    // files in it.
    ASSERT_EQ(::chown(nubo.Home().c_str(), kNobody, kNobody), 0);
    nubo.SetEnv("NUBO_CONFIG_DIR", shared.string());
    // There is no configuration file yet, so the platform's address has to come from the
    // environment.
    nubo.SetEnv("NUBO_API_URL", platform.mock.ApiRoot());
    const ProcessResult r = asNobody(nubo, {"auth", "logout"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    struct stat info {};
    ASSERT_EQ(::stat((shared / "config.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kNobody);
    // The mask removes the file type bits. The new file is the user's own and closed to others,
    // although the folder around it is shared.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(fs::status(shared).permissions(), fs::perms::all | fs::perms::sticky_bit);
  }
  {
    SCOPED_TRACE("a link root placed among the user's output files");
    NuboRun nubo;
    nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
    const fs::path out = nubo.Home() / "out";
    fs::create_directories(out / "elsewhere");
    // Must come before the link is made: giveAway changes the owner of links too, and the link has
    // to stay root's.
    giveAway(nubo.Home());
    fs::create_symlink("elsewhere/keys", out / "keys"); // root's
    const ProcessResult r =
        asNobody(nubo, {"buckets", "credentials", "-o", (out / "keys").string(), "my-bucket"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(out / "keys"));
    EXPECT_TRUE(ReadFile(out / "elsewhere" / "keys").starts_with("ACCESS_KEY=AK\n"));
  }
}

// Local files whose content the client sends: only regular files, 16 MiB at most, and never a wait for
// a FIFO's writer.
TEST(HostileLocalFile, OnlyBoundedRegularFilesAreRead) {
  MockPlatform platform;
  platform.AcceptAnyToken();
  platform.AllowUnmatched();
  // One command that reads a local file: args builds its command line, writing a compose file
  // where one is needed, and err wraps the shared reason in that command's full error text.
  struct Reader {
    std::string name;
    std::function<std::vector<std::string>(NuboRun&, const std::string& source)> args;
    std::function<std::string(const std::string& reason)> err;
  };
  // The compose file is passed by its bare name, which relies on the client running with the home
  // as its working directory.
  const auto compose = [](NuboRun& nubo, const std::string& text) {
    WriteFile(nubo.Home() / "compose.yaml", text);
    return std::vector<std::string>{"apply", "--dry-run", "-f", "compose.yaml", "-p", "shop"};
  };
  // The wrappers differ in their leading newlines, and auth cir gives the reason twice. The whole
  // error output is compared, so these details count.
  const std::vector<Reader> readers = {
      {"a compose secret's file",
       [&](NuboRun& nubo, const std::string& source) {
         return compose(nubo, "services:\n  web:\n    image: nginx\n    secrets: [key]\n"
                              "secrets:\n  key:\n    file: " +
                                  source + "\n");
       },
       [](const std::string& reason) {
         return "\nCannot parse compose specification file: invalid secret \"key\": " + reason + "\n";
       }},
      {"a compose env_file",
       [&](NuboRun& nubo, const std::string& source) {
         return compose(nubo, "services:\n  web:\n    image: nginx\n    env_file: " + source + "\n");
       },
       [](const std::string& reason) {
         return "\nCannot parse compose specification file: " + reason + "\n";
       }},
      {"the registry credentials of auth cir",
       [](NuboRun&, const std::string& source) {
         return std::vector<std::string>{"auth", "cir", "-f", source, "-p", "shop", "--account", "acc-1"};
       },
       [](const std::string& reason) {
         return "Cannot read file contents: " + reason + "\n\nCannot perform command: " + reason + "\n";
       }},
      {"configs create",
       [](NuboRun&, const std::string& source) {
         return std::vector<std::string>{"configs", "create", "-p", "web", "app", source};
       },
       [](const std::string& reason) { return "\nCannot perform command: " + reason + "\n"; }},
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    NuboRun nubo;
    nubo.WriteConfig(platform.ApiRoot(), "tok", "acc-1");
    const fs::path fifo = nubo.Home() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = nubo.Home() / "folder";
    fs::create_directory(folder);
    const fs::path big = nubo.Home() / "big";
    WriteFile(big, "");
    // One byte over the limit: 16 << 20 is 16777216, and the file gets 16777217. Extending the
    // empty file this way avoids building the content in memory.
    fs::resize_file(big, (std::size_t{16} << 20) + 1);
    struct Source {
      std::string path;
      std::string why;
    };
    // The FIFO has no writer, so a plain open would block, and /dev/zero has no end, so a read
    // without a bound would not finish. The folder and the large file are refused with reasons of
    // their own.
    for (const Source& source :
         {Source{"/dev/zero", "not a regular file"}, Source{fifo, "not a regular file"},
          Source{folder, "is a directory"}, Source{big, "file is larger than 16 MiB"}}) {
      SCOPED_TRACE(source.path);
      const ProcessResult r = nubo(reader.args(nubo, source.path));
      EXPECT_FALSE(r.timedOut);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, reader.err("read " + source.path + ": " + source.why));
    }
  }
  // Counted over all the runs above: no refused file may have led to a configuration being sent.
  EXPECT_EQ(platform.Hits("POST", "/v1/configs"), 0u);

  // Standard input, which may be a pipe, has the same bound.
  NuboRun nubo;
  nubo.WriteConfig(platform.ApiRoot(), "tok", "acc-1");
  // A pipe has no size to ask for beforehand, so the bound has to hold while reading. The input is
  // again a single byte over 16 MiB.
  const ProcessResult r =
      nubo({"configs", "create", "-p", "web", "app", "-"}, std::string((std::size_t{16} << 20) + 1, 'x'));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "\nCannot perform command: read standard input: input is larger than 16 MiB\n");
  // The counter belongs to the same platform as before, so it still has to be zero after this run.
  EXPECT_EQ(platform.Hits("POST", "/v1/configs"), 0u);
}

} // namespace
} // namespace nubo::testing
