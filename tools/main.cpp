// ruveduraz: operate the library from the command line, as an administrator or a
// host developer would.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli.h"
#include "terminal.h"

#ifndef RUV_VERSION
#define RUV_VERSION "0"
#endif

int main(int argc, char** argv) {
  cli::Args args;
  try {
    cli::ParseArgs(argc, argv, args);
    if (args.help) {
      std::fputs(cli::HelpText(args.command).c_str(), stdout);
      return cli::kExitOk;
    }
    if (args.flags.count("version")) {
      std::printf("ruveduraz %s (interface razuze.h of ruveduraz %s)\n", RUV_VERSION, RUV_VERSION);
      return cli::kExitOk;
    }
    std::string why;
    if (!cli::LoadLibraryBesideProgram(why)) {
      std::fprintf(stderr, "ruveduraz: %s\n", why.c_str());
      return cli::kExitFailure;
    }
    cli::ProtectStandardOutput();
    if (args.command == "config") return cli::CmdConfig(args);
    if (args.command == "codes") return cli::CmdCodes(args);
    cli::Session s;
    s.args = &args;
    static const struct {
      const char* name;
      int (*run)(cli::Session&);
    } kRun[] = {{"keys", cli::CmdKeys},
                {"serial", cli::CmdSerial},
                {"login", cli::CmdLogin},
                {"format", cli::CmdFormat},
                {"unlock", cli::CmdUnlock},
                {"set-pin", cli::CmdSetPin},
                {"genkey", cli::CmdGenKey},
                {"pubkey", cli::CmdPubKey},
                {"containers", cli::CmdContainers},
                {"labels", cli::CmdLabels},
                {"read-label", cli::CmdReadLabel},
                {"write-label", cli::CmdWriteLabel},
                {"delete-label", cli::CmdDeleteLabel},
                {"delete-container", cli::CmdDeleteContainer},
                {"info", cli::CmdInfo},
                {"sign", cli::CmdSign},
                {"verify", cli::CmdVerify},
                {"extract", cli::CmdExtract},
                {"req", cli::CmdReq},
                {"seal", cli::CmdSeal},
                {"open", cli::CmdOpen},
                {"encrypt", cli::CmdEncrypt},
                {"decrypt", cli::CmdDecrypt},
                {"check", cli::CmdCheck},
                {"crl", cli::CmdCrl},
                {"hash", cli::CmdHash},
                {"random", cli::CmdRandom},
                {"base64", cli::CmdBase64},
                {"store", cli::CmdStore}};
    for (const auto& c : kRun)
      if (args.command == c.name) return c.run(s);
    throw cli::Usage{"unknown command " + args.command};
  } catch (const cli::Usage& u) {
    std::fprintf(stderr, "ruveduraz: %s\n", u.why.c_str());
    std::fprintf(stderr, "(ruveduraz %s--help tells more)\n", args.command.empty() ? "" : (args.command + " ").c_str());
    return cli::kExitUsage;
  } catch (const cli::Failure& f) {
    std::fprintf(stderr, "ruveduraz: %s\n", f.what.c_str());
    return f.exit;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ruveduraz: %s\n", e.what());
    return cli::kExitFailure;
  }
}
