// ruveduraz: operate the library from the command line, as an administrator or a
// host developer would.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli.h"
#include "terminal.h"

int main(int argc, char** argv) {
  cli::Args args;
  try {
    cli::ParseArgs(argc, argv, args);
    if (args.help) {
      std::fputs(cli::HelpText(args.command).c_str(), stdout);
      return 0;
    }
    cli::ProtectStandardOutput();
    if (args.command == "config") return cli::CmdConfig(args);
    cli::Session s;
    s.args = &args;
    static const struct {
      const char* name;
      int (*run)(cli::Session&);
    } kRun[] = {{"keys", cli::CmdKeys},         {"serial", cli::CmdSerial},
                {"login", cli::CmdLogin},       {"format", cli::CmdFormat},
                {"unlock", cli::CmdUnlock},     {"set-pin", cli::CmdSetPin},
                {"genkey", cli::CmdGenKey},     {"pubkey", cli::CmdPubKey},
                {"containers", cli::CmdContainers}, {"labels", cli::CmdLabels},
                {"read-label", cli::CmdReadLabel},  {"write-label", cli::CmdWriteLabel},
                {"delete-label", cli::CmdDeleteLabel}, {"info", cli::CmdInfo},
                {"sign", cli::CmdSign},         {"verify", cli::CmdVerify}};
    for (const auto& c : kRun)
      if (args.command == c.name) return c.run(s);
    throw cli::Usage{"unknown command " + args.command};
  } catch (const cli::Usage& u) {
    std::fprintf(stderr, "ruveduraz: %s\n", u.why.c_str());
    std::fprintf(stderr, "(ruveduraz %s--help tells more)\n", args.command.empty() ? "" : (args.command + " ").c_str());
    return 2;
  } catch (const cli::Failure& f) {
    std::fprintf(stderr, "ruveduraz: %s\n", f.what.c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ruveduraz: %s\n", e.what());
    return 1;
  }
}
