// tests/server/operator_commands_test.cpp: create-shop, add-user,
// list-shops, unlock-user and reset-password as the operator runs them: the
// real binary, its standard input a pipe, a terminal (a pseudo-terminal) or
// nothing, and the users it made signing in to a server on the same data
// folder, which keeps running while the commands change its users.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <regex>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "tests/server/server_process.h"

namespace {

// Spawns the server binary once per command, with standard input set to a file of text, a
// pseudo-terminal or /dev/null, and collects its exit code and both output streams. The argument
// builders all name the shop duka_a in the fixture's data folder, so a test runs create-shop first
// and the other commands then find that shop. Tests that call start() put a server on the same
// folder and sign in over HTTP, which shows that a command's change really took effect.
enum class Input { Text, Terminal, Closed };

// exitCode stays -1 when the process could not be spawned, which no test takes for a refusal,
// since those end with 1 or 2.
struct CommandRun {
  int exitCode = -1;
  std::string output, errors;
};

class OperatorCommands : public ShopServer {
protected:
  // Runs tavoni-server with `arguments`; `text` is standard input for Input::Text.
  CommandRun run(const std::vector<std::string>& arguments, Input input = Input::Closed, const std::string& text = "") {
    // Output goes to files rather than pipes, so the child cannot block on a full pipe while the
    // parent waits for it to exit. Each run overwrites the files of the one before.
    auto inputFile = folder / "stdin.txt", outputFile = folder / "stdout.txt", errorFile = folder / "stderr.txt";
    std::ofstream(inputFile) << text;
    int terminal = -1;
    std::string stdinPath = input == Input::Text ? inputFile.string() : "/dev/null";
    if (input == Input::Terminal) {
      // grantpt and unlockpt must come before the other side is opened by the name ptsname gives.
      // O_NOCTTY keeps the terminal from becoming the test's controlling terminal.
      terminal = posix_openpt(O_RDWR | O_NOCTTY);
      EXPECT_GE(terminal, 0);
      grantpt(terminal);
      unlockpt(terminal);
      stdinPath = ptsname(terminal);
    }
    std::vector<std::string> words = {TAVONI_SERVER_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // argv points into the strings of words, so words must not change from here until the spawn.
    // exec-style argument lists end with a null pointer.
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These opens happen in the child before the program starts. In Terminal mode standard input
    // alone is the terminal; output still goes to a file, where the test can read the generated
    // password.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, stdinPath.c_str(), O_RDONLY | O_NOCTTY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = -1;
    CommandRun result;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0)
      result.exitCode = waitForExit(child);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's side stays open until the child has exited, because closing it earlier would
    // hang up the child's terminal.
    if (terminal >= 0) close(terminal);
    result.output = readFile(outputFile);
    result.errors = readFile(errorFile);
    return result;
  }

  // The extra arguments go at the end and nothing is replaced, so a test can also use them to
  // repeat a flag such as --name.
  std::vector<std::string> createShop(std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {"create-shop", "--data", data.string(), "--shop", "duka_a",
                                          "--name", "Mama Njeri's Duka", "--admin", "amina"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  }
  std::vector<std::string> addUser(const std::string& user, const std::string& role,
                                   std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {"add-user", "--data", data.string(), "--shop", "duka_a",
                                          "--user", user, "--role", role};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  }

  httplib::Result login(const std::string& username, const std::string& password) {
    json body = {{"shop", "duka_a"}, {"username", username}, {"password", password}};
    return client().Post("/api/auth/login", body.dump(), "application/json");
  }
  std::vector<std::string> onUser(const char* command, const std::string& user) {
    return {command, "--data", data.string(), "--shop", "duka_a", "--user", user};
  }
  // Tells whether a session is alive: 200 while the token is good, 401 once it has ended. The
  // server must be running, as the answer is dereferenced directly.
  int dashboardStatus(const std::string& token) {
    return client().Get("/api/dashboard", {{"Authorization", "Bearer " + token}})->status;
  }
};

TEST_F(OperatorCommands, ShopAndUsersMadeWithPipedPasswordsSignIn) {
  // The phone has spaces and the e-mail has capitals on purpose; the recovery requests at the end
  // look them up in other spellings.
  auto created = run(createShop({"--type", "pharmacy", "--phone", "0712 345 678", "--email", "Amina@Duka.KE"}),
                     Input::Text, "owner-pass-1\n");
  ASSERT_EQ(created.exitCode, 0) << created.errors;
  EXPECT_EQ(created.output, "Created the shop duka_a (Mama Njeri's Duka) with its Admin amina.\n");
  // The line ends in \r\n, and the sign-in below uses "waiter pass 2" without it: the whole line
  // ending is dropped while inner spaces stay part of the password.
  auto added = run(addUser("otieno", "Waiter/Waitress"), Input::Text, "waiter pass 2\r\n");
  ASSERT_EQ(added.exitCode, 0) << added.errors;
  EXPECT_EQ(added.output, "Added otieno (Waiter/Waitress) to the shop duka_a.\n");
  EXPECT_EQ(run({"list-shops", "--data", data.string()}).output, "duka_a\n");

  start();
  struct Case { const char* username; const char* password; const char* role; };
  for (const auto& c : {Case{"amina", "owner-pass-1", "Admin"}, Case{"otieno", "waiter pass 2", "Waiter/Waitress"}}) {
    SCOPED_TRACE(c.username);
    auto result = login(c.username, c.password);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200) << result->body;
    EXPECT_EQ(bodyOf(result)["role"], c.role);
    EXPECT_EQ(bodyOf(result)["mustChangePassword"], false);
  }
  // The comparison is with the complete object, so a phone or e-mail in the public answer would
  // fail it too.
  EXPECT_EQ(bodyOf(client().Get("/api/public-shop?shop=duka_a")),
            json({{"name", "Mama Njeri's Duka"}, {"businessType", "pharmacy"}}));
  // The contacts were stored in their normal forms: recovery finds amina by either.
  for (const char* identity : {"+254712345678", "amina@duka.ke"}) {
    json body = {{"shop", "duka_a"}, {"identity", identity}};
    ASSERT_EQ(client().Post("/api/auth/password-recovery/request", body.dump(), "application/json")->status, 200);
  }
  auto outbox = readFile(data / "outbox.log");
  // One line in the outbox per request that found its user: two identities, two lines.
  EXPECT_EQ(std::count(outbox.begin(), outbox.end(), '\n'), 2);
}

TEST_F(OperatorCommands, AtATerminalAStrongPasswordIsGeneratedAndPrintedOnce) {
  auto created = run(createShop(), Input::Terminal);
  ASSERT_EQ(created.exitCode, 0) << created.errors;
  // The match refers into created.output rather than copying it, so created has to outlive it.
  std::smatch password;
  // Sixteen letters or digits, with 0 and 1 excluded; the first group captures the password for
  // the sign-in below.
  ASSERT_TRUE(std::regex_search(created.output, password,
                                std::regex(R"(Password of amina \(shown only this once\): ([A-Za-z2-9]{16})\n)")))
      << created.output;
  start();
  EXPECT_EQ(login("amina", password[1])->status, 200);
}

TEST_F(OperatorCommands, RefusalsSayWhyAndExitWithTheirCode) {
  // This phone is stored as 254712345678, so the later case with +254712345678 clashes with it
  // although it is typed differently.
  ASSERT_EQ(run(createShop({"--phone", "0712345678"}), Input::Text, "owner-pass-1\n").exitCode, 0);
  ASSERT_EQ(run(addUser("wanjiku", "Cashier"), Input::Text, "cashier-pass\n").exitCode, 0);
  struct Case { const char* name; std::vector<std::string> arguments; int exitCode; std::string error; };
  // Arguments that are wrong in themselves, such as an unknown flag or role, exit with 2.
  // Well-formed commands that clash with what is stored, such as a taken username or a missing
  // shop, exit with 1.
  for (const auto& c : {
           Case{"a required flag missing", {"add-user", "--data", data.string(), "--shop", "duka_a", "--user", "x"}, 2,
                "usage: tavoni-server create-shop"},
           Case{"an unknown flag", createShop({"--colour", "red"}), 2, "usage: tavoni-server create-shop"},
           Case{"a flag twice", createShop({"--name", "Other"}), 2, "usage: tavoni-server create-shop"},
           Case{"a shop ID that is no identifier",
                {"create-shop", "--data", data.string(), "--shop", "../x", "--name", "X", "--admin", "a"}, 2,
                "tavoni-server: The shop ID must be 1-40 letters, digits, _ or -.\n"},
           Case{"an unknown role", addUser("juma", "Boss"), 2,
                "tavoni-server: There is no role Boss. The roles are: Admin, Manager, Accountant, Payment Authorizer, "
                "Procurement Officer, HR, Cashier, Stock, Waiter/Waitress, Kitchen.\n"},
           Case{"a phone that is not a Kenyan mobile", addUser("juma", "Stock", {"--phone", "12345"}), 2,
                "tavoni-server: The phone number 12345 is not a Kenyan mobile number.\n"},
           Case{"a blank username", addUser("  ", "Stock"), 2, "tavoni-server: The username is empty.\n"},
           Case{"a shop that exists", createShop(), 1, "tavoni-server: The shop duka_a already exists.\n"},
           Case{"a user of a shop that does not exist",
                {"add-user", "--data", data.string(), "--shop", "duka_z", "--user", "juma", "--role", "Stock"}, 1,
                "tavoni-server: There is no shop duka_z in " + data.string() + ".\n"},
           Case{"a username taken", addUser("wanjiku", "Stock"), 1,
                "tavoni-server: There is already a user named wanjiku in this shop.\n"},
           Case{"a phone another user has", addUser("juma", "Stock", {"--phone", "+254712345678"}), 1,
                "tavoni-server: Another user of this shop already has the phone number 254712345678.\n"},
       }) {
    SCOPED_TRACE(c.name);
    // The piped password is long enough, so the refusal must come from the arguments.
    auto result = run(c.arguments, Input::Text, "long-enough-password\n");
    EXPECT_EQ(result.exitCode, c.exitCode);
    // Compared as a prefix because the usage cases give just the start of the text.
    EXPECT_TRUE(result.errors.starts_with(c.error)) << result.errors;
    EXPECT_EQ(result.output, "");
  }
  struct PasswordCase { const char* name; Input input; std::string text; };
  // Seven characters is one short of the minimum. With /dev/null there is nothing to read, and the
  // empty password gets the same message.
  for (const auto& c : {PasswordCase{"seven characters", Input::Text, "1234567\n"},
                        PasswordCase{"no input at all", Input::Closed, ""}}) {
    SCOPED_TRACE(c.name);
    auto result = run(addUser("juma", "Stock"), c.input, c.text);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.errors, "tavoni-server: The password is too short. Use at least 8 characters.\n");
  }
  // Success also shows that none of the refused attempts above left a juma behind, as the name
  // would then be taken.
  EXPECT_EQ(run(addUser("juma", "Stock"), Input::Text, "juma-pass-1").exitCode, 0) << "a last line needs no newline";
}

TEST_F(OperatorCommands, UnlockUserLiftsALockSoTheOwnerSignsInAgain) {
  ASSERT_EQ(run(createShop(), Input::Text, "owner-pass-1\n").exitCode, 0);
  start();
  {
    // An Admin's lock, as user administration sets it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data / "tavoni.db").c_str(), &db), SQLITE_OK);
    // The date is far ahead, so the lock cannot run out by itself during the test.
    sqlite3_exec(db, "UPDATE users SET locked_until = '2999-01-01T00:00:00.000Z' WHERE username = 'amina'", nullptr,
                 nullptr, nullptr);
    sqlite3_close(db);
  }
  // The password is right and the answer is still 423, which also confirms that the update above
  // took hold.
  ASSERT_EQ(login("amina", "owner-pass-1")->status, 423);

  auto unlocked = run(onUser("unlock-user", "amina"));
  ASSERT_EQ(unlocked.exitCode, 0) << unlocked.errors;
  EXPECT_EQ(unlocked.output, "Unlocked amina of the shop duka_a: they can sign in again.\n");
  // The server has been running since before the unlock and accepts the sign-in without a restart.
  EXPECT_EQ(login("amina", "owner-pass-1")->status, 200);
}

TEST_F(OperatorCommands, ResetPasswordSetsTheNewOneAndEndsEverySession) {
  ASSERT_EQ(run(createShop(), Input::Text, "owner-pass-1\n").exitCode, 0);
  start();
  auto token = bodyOf(login("amina", "owner-pass-1")).value("token", "");
  // The token has to work before the reset; otherwise the 401 afterwards would prove nothing.
  ASSERT_EQ(dashboardStatus(token), 200);

  auto reset = run(onUser("reset-password", "amina"), Input::Text, "fresh-pass-2\n");
  ASSERT_EQ(reset.exitCode, 0) << reset.errors;
  EXPECT_EQ(reset.output, "Set a new password for amina of the shop duka_a and ended their sessions.\n");
  EXPECT_EQ(dashboardStatus(token), 401) << "the old session ended";
  EXPECT_EQ(login("amina", "owner-pass-1")->status, 401);
  EXPECT_EQ(login("amina", "fresh-pass-2")->status, 200);

  // At a terminal the command generates a password instead of reading one, and this second reset
  // replaces fresh-pass-2.
  auto generated = run(onUser("reset-password", "amina"), Input::Terminal);
  ASSERT_EQ(generated.exitCode, 0) << generated.errors;
  std::smatch password;
  ASSERT_TRUE(std::regex_search(generated.output, password,
                                std::regex(R"(Password of amina \(shown only this once\): ([A-Za-z2-9]{16})\n)")));
  EXPECT_EQ(login("amina", password[1])->status, 200);
}

TEST_F(OperatorCommands, UnlockAndResetRefuseWhatTheyCannotFind) {
  ASSERT_EQ(run(createShop(), Input::Text, "owner-pass-1\n").exitCode, 0);
  struct Case { const char* name; std::vector<std::string> arguments; int exitCode; std::string error; };
  // Both commands must give the same messages and exit codes, so one table serves the two.
  for (const char* command : {"unlock-user", "reset-password"}) {
    for (const auto& c : {
             Case{"an unknown user", onUser(command, "juma"), 1,
                  "tavoni-server: There is no user juma in the shop duka_a.\n"},
             Case{"an unknown shop", {command, "--data", data.string(), "--shop", "duka_z", "--user", "amina"}, 1,
                  "tavoni-server: There is no shop duka_z in " + data.string() + ".\n"},
             Case{"no data folder",
                  {command, "--data", (data / "none").string(), "--shop", "duka_a", "--user", "amina"}, 1,
                  "tavoni-server: There is no data folder " + (data / "none").string() + ".\n"},
             Case{"no user named", {command, "--data", data.string(), "--shop", "duka_a"}, 2,
                  "usage: tavoni-server create-shop"},
         }) {
      SCOPED_TRACE(std::string(command) + ": " + c.name);
      // reset-password would accept this password, so what it refuses is the user, shop, folder or
      // missing flag.
      auto result = run(c.arguments, Input::Text, "fresh-pass-2\n");
      EXPECT_EQ(result.exitCode, c.exitCode);
      EXPECT_TRUE(result.errors.starts_with(c.error)) << result.errors;
      EXPECT_EQ(result.output, "");
    }
  }
  EXPECT_FALSE(std::filesystem::exists(data / "none")) << "a mistyped folder is not created";
  // Here the user exists, so the five-character password is the reason for the refusal.
  EXPECT_EQ(run(onUser("reset-password", "amina"), Input::Text, "short\n").errors,
            "tavoni-server: The password is too short. Use at least 8 characters.\n");
}

}  // namespace
