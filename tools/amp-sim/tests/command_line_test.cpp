// The amp-sim program's command line: its help, and the errors that end it before it starts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_run.hpp"

namespace {

qor::test::ProgramRun run_amp_sim(std::vector<std::string> arguments) {
    return qor::test::run_program(AMP_SIM_BINARY, std::move(arguments));
}

TEST(CommandLine, HelpListsEveryOptionOnALineOfItsOwn) {
    const auto run = run_amp_sim({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.starts_with("Usage: amp-sim [OPTION...] ADDRESS[=NAME]...\n")) << run.out;
    for (const char* option :
         {"\n  --port N ", "\n  --music SEED ", "\n  --allow-non-loopback ", "\n  -h, --help "}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option << " in:\n" << run.out;
    }
}

// Each ends with status 2 before any socket is opened, naming what was wrong.
TEST(CommandLine, ABadArgumentEndsWithStatus2NamingIt) {
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    };
    const Case cases[] = {
        {{"--frobnicate", "127.0.0.2"}, "unknown option --frobnicate"},
        {{"127.0.0.2", "--port"}, "--port needs a value"},
        {{"--port", "0", "127.0.0.2"}, "--port 0: not a port from 1 to 65535"},
        {{"--music", "x", "127.0.0.2"}, "--music x: not a whole number"},
        {{}, "no ADDRESS given"},
    };
    for (const Case& c : cases) {
        const auto run = run_amp_sim(c.arguments);
        EXPECT_EQ(run.status, 2) << c.err;
        EXPECT_EQ(run.err, "amp-sim: " + c.err + "; amp-sim --help lists the options\n");
        EXPECT_EQ(run.out, "") << c.err;
    }
}

}  // namespace
