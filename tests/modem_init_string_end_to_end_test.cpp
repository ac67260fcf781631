// The built modem program as a BBS starts it: its init string, ended with AT&W although no
// --profile was given, answers OK line by line; ATZ then loads what AT&W kept, and standard
// error says once that it is kept for the run only.
#include <gtest/gtest.h>

#include <string>

#include "support/modem_under_test.h"

namespace {

using support::ModemUnderTest;

TEST(ModemInitStringEndToEnd, BbsInitStringAndSaveWithoutAProfileFile) {
  ModemUnderTest modem;
  ASSERT_TRUE(modem.ready());
  // RemoteAccess set up for a high-speed modem, as a sysop sends it, then the save.
  EXPECT_EQ(modem.Command("AT&F1&B1&H1&R2&C1&D2X4S0=0M0"),
            "AT&F1&B1&H1&R2&C1&D2X4S0=0M0\r\r\nOK\r\n");
  EXPECT_EQ(modem.Command("ATS0=1&M4&K1S7=20&W"), "ATS0=1&M4&K1S7=20&W\r\r\nOK\r\n");
  EXPECT_EQ(modem.program().StderrLine(),
            "no --profile: the saved profile is kept until the program ends");
  EXPECT_EQ(modem.Command("AT&W"), "AT&W\r\r\nOK\r\n");
  EXPECT_EQ(modem.Command("ATS7=60S0=0M2"), "ATS7=60S0=0M2\r\r\nOK\r\n");
  EXPECT_EQ(modem.Command("ATZ"), "ATZ\r\r\nOK\r\n");
  EXPECT_EQ(modem.Command("ATS7?S0?"), "ATS7?S0?\r\r\n020\r\n\r\n001\r\n\r\nOK\r\n");
  EXPECT_EQ(modem.End(), 0);
  // Said once, at the first save.
  EXPECT_EQ(modem.program().StderrRest(), "");
}

}  // namespace
