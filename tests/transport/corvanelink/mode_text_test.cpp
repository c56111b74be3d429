// The mode builder alone: parity and data bits cannot be seen on a pseudo-terminal.
#include <gtest/gtest.h>

#include "transport/corvanelink/serial.h"

namespace vy::link {
namespace {

struct Mode {
    uint32_t baud;
    char parity;
    int data_bits, stop_bits;
    char flow;
};

TEST(ModeText, NamedFieldsReplaceTheirValuesOnly)
{
    struct Case {
        const char* text;
        bool good;
        Mode after;  // from 9600,N,8,1 without flow control
    };
    const Case cases[] = {
        {"9600,E ,8, 1", true, {9600, 'E', 8, 1, ' '}},
        {"19200", true, {19200, 'N', 8, 1, ' '}},
        {"4800,o,7,2", true, {4800, 'O', 7, 2, ' '}},
        {",,7", true, {9600, 'N', 7, 1, ' '}},
        {"", true, {9600, 'N', 8, 1, ' '}},
        {" 12 ,S,5,1.5,x", true, {1200, 'S', 5, 2, 'X'}},
        {"9600,M,6,1,p", true, {9600, 'M', 6, 1, 'P'}},
        {"9600,E,9,1", false, {9600, 'N', 8, 1, ' '}},
        {"9600,EE", false, {9600, 'N', 8, 1, ' '}},
        {"9600,E,8,3", false, {9600, 'N', 8, 1, ' '}},
        {"96OO", false, {9600, 'N', 8, 1, ' '}},
        {"0", false, {9600, 'N', 8, 1, ' '}},
        {"9600,N,8,1,x,1", false, {9600, 'N', 8, 1, ' '}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LineMode mode;
        EXPECT_EQ(apply_mode_text(mode, c.text), c.good);
        EXPECT_EQ(mode.baud, c.after.baud);
        EXPECT_EQ(mode.parity, c.after.parity);
        EXPECT_EQ(mode.data_bits, c.after.data_bits);
        EXPECT_EQ(mode.stop_bits, c.after.stop_bits);
        EXPECT_EQ(mode.flow, c.after.flow);
    }
}

// The read-back after setting a line: what a real port did not keep is a failure; a
// pseudo-terminal is only held to its speed.
TEST(ModeText, DeviceMustHoldWhatItWasSetTo)
{
    const LineMode asked{76800, 'E', 7, 1, ' '};
    struct Case {
        const char* name;
        LineMode kept;
        bool real_port, pseudo_terminal;
    };
    const Case cases[] = {
        {"all kept", {76800, 'E', 7, 1, ' '}, true, true},
        {"nearest divisor", {76923, 'E', 7, 1, ' '}, true, true},
        {"parity dropped", {76800, 'N', 7, 1, ' '}, false, true},
        {"forced to 8 bits", {76800, 'E', 8, 1, ' '}, false, true},
        {"slower speed", {57600, 'E', 7, 1, ' '}, false, false},
        {"no speed", {0, 'E', 7, 1, ' '}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(line_holds(asked, c.kept, false), c.real_port);
        EXPECT_EQ(line_holds(asked, c.kept, true), c.pseudo_terminal);
    }
}

}  // namespace
}  // namespace vy::link
