// fwloader's own option table is what the parser takes, what --help prints and what the manual
// page and completion are made from: none can name an option the others do not know.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "fwloader/shell/app.h"

namespace {

TEST(CommandLine, EveryOptionOfTheTableIsParsedShownAndInTheManual) {
  std::ostringstream usage;
  fwl::PrintUsage(usage);
  std::ostringstream page;
  qv::cli::WriteManBody(fwl::CommandLineSpec(), page);
  for (const fwl::WindowOption& option : fwl::kWindowOptions) {
    std::string names = option.names;
    const std::string last = names.substr(names.rfind(' ') + 1);
    fwl::CommandLine line;
    std::string error;
    std::vector<std::string> args = {last};
    if (*option.value) args.push_back("x");
    EXPECT_TRUE(fwl::ParseCommandLine(args, &line, &error)) << last << ": " << error;
    EXPECT_NE(usage.str().find("  " + names), std::string::npos) << names;
    std::string escaped;
    for (char c : last) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(page.str().find(escaped), std::string::npos) << last;
  }
  std::string error;
  fwl::CommandLine line;
  EXPECT_FALSE(fwl::ParseCommandLine({"--port"}, &line, &error));  // the update takes no options
  EXPECT_EQ(error, "unknown option '--port'");
  // A slip of an option's name is answered with the name meant.
  EXPECT_FALSE(fwl::ParseCommandLine({"--answer=a.txt"}, &line, &error));
  EXPECT_EQ(error, "unknown option '--answer'; did you mean --answers?");
}

}  // namespace
