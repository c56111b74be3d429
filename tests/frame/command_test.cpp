// The command language: the fixed set per channel, argument kinds, and the two restricted
// commands, from the texts the suite's programs send and texts that must be refused.
#include "frame/command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/tempdir.h"

namespace vy::frame {
namespace {

struct Case {
  const char* text;
  Channel channel;
  const char* operation;  // nullptr: refused
};

const Case kCases[] = {
    {"thisform.exit_tmrStatus('SHOP1 # ann')", Channel::ControlTable, "exit_tmrStatus"},
    {"THISFORM.START_TMRSTATUS(\"SHOP1 # ann\")", Channel::ControlTable, "start_tmrStatus"},
    {"  thisform . exit_tmrStatus ( 'x' )  ", Channel::ControlTable, "exit_tmrStatus"},
    {"thisform.initiate_schedule_to_process()", Channel::ControlTable, "initiate_schedule_to_process"},
    {"thisform.initiate_recalls_to_process", Channel::ControlTable, "initiate_recalls_to_process"},
    {"thisform.execute_code('thisform.labellength = 4.25')", Channel::ControlTable, "execute_code"},
    {"thisform.cmdprintcoil.click(\"C1\",0,\"\")", Channel::ControlTable, "cmdprintcoil.click"},
    {"vyComm.Force_Status_Timer", Channel::Service, "Force_Status_Timer"},
    {"vycomm.DDE_Result = vycomm.Stop_VyComm('SHOP1 # ann')", Channel::Service, "Stop_VyComm"},
    {"vycomm.DDE_Result=vycomm.Start_VyComm('a')", Channel::Service, "Start_VyComm"},
    {"vycomm.add_msg_line(2, 'hello', 101)", Channel::Service, "add_msg_line"},
    {"thisform.reset_query_list(0)", Channel::ControlTable, "reset_query_list"},
    {"vycomm.DDE_Result = vycomm.reset_query_list(101)", Channel::Service, "reset_query_list"},
    {"thisform.delete_all_materials(101)", Channel::ControlTable, "delete_all_materials"},
    // The list resets: the whole group without arguments, one controller, with no-warning.
    {"thisform.reset_downtime_codes()", Channel::ControlTable, "reset_downtime_codes"},
    {"thisform.reset_scrap_codes", Channel::ControlTable, "reset_scrap_codes"},
    {"thisform.reset_employee_id_codes(101)", Channel::ControlTable, "reset_employee_id_codes"},
    {"thisform.reset_custom_list(101, .T.)", Channel::ControlTable, "reset_custom_list"},
    {"thisform.reset_setup_list(101,.F.)", Channel::ControlTable, "reset_setup_list"},
    {"thisform.reset_tool_list()", Channel::ControlTable, "reset_tool_list"},
    {"vycomm.DDE_Result = vycomm.reset_plc_messages()", Channel::Service, "reset_plc_messages"},
    {"thisform.update_setups(101)", Channel::ControlTable, "update_setups"},
    {"thisform.update_setups(101, 'WIDE', .F., .T.)", Channel::ControlTable, "update_setups"},
    // Refused: other targets, operations of the other channel, unknown operations.
    {"vycomm.exit_tmrStatus('x')", Channel::ControlTable, nullptr},
    {"thisform.Force_Status_Timer", Channel::ControlTable, nullptr},
    {"vycomm.exit_tmrStatus('x')", Channel::Service, nullptr},
    {"thisform.release()", Channel::ControlTable, nullptr},
    {"thisform.cmdprintcoil.dblclick(\"C1\",0,\"\")", Channel::ControlTable, nullptr},
    // Refused: argument count and kinds, unclosed quotes, escapes, trailing text.
    {"thisform.exit_tmrStatus()", Channel::ControlTable, nullptr},
    {"thisform.exit_tmrStatus(5)", Channel::ControlTable, nullptr},
    {"thisform.exit_tmrStatus('a', 'b')", Channel::ControlTable, nullptr},
    {"thisform.exit_tmrStatus('a)", Channel::ControlTable, nullptr},
    {"thisform.exit_tmrStatus('it\\'s')", Channel::ControlTable, nullptr},
    {"thisform.exit_tmrStatus('a') ; thisform.release()", Channel::ControlTable, nullptr},
    {"thisform.exit_tmrStatus('a' + 'b')", Channel::ControlTable, nullptr},
    {"thisform.cmdprintcoil.click(\"C1\",\"0\",\"\")", Channel::ControlTable, nullptr},
    {"vycomm.clear_message_buffer(.T.)", Channel::Service, nullptr},
    {"thisform.reset_query_list('1')", Channel::ControlTable, nullptr},
    {"thisform.delete_all_materials('1')", Channel::ControlTable, nullptr},
    {"vycomm.delete_all_materials(1)", Channel::Service, nullptr},
    {"thisform.reset_custom_list(.T.)", Channel::ControlTable, nullptr},
    {"thisform.reset_custom_list(101, 'T')", Channel::ControlTable, nullptr},
    {"thisform.reset_plc_messages(101, .T., 1)", Channel::ControlTable, nullptr},
    {"thisform.update_setups()", Channel::ControlTable, nullptr},
    {"thisform.update_setups(101, 5)", Channel::ControlTable, nullptr},
    {"thisform.update_setups(101, 'WIDE', .F., .T., .T.)", Channel::ControlTable, nullptr},
    // Refused: execute_code with anything but the label-length assignment.
    {"thisform.execute_code('thisform.labellength = 4 + 1')", Channel::ControlTable, nullptr},
    {"thisform.execute_code('thisform.release()')", Channel::ControlTable, nullptr},
    {"thisform.execute_code('vycomm.labellength = 4')", Channel::ControlTable, nullptr},
    {"thisform.execute_code('thisform.labelwidth = 4')", Channel::ControlTable, nullptr},
    {"vycomm.DDE_Result = vycomm.DDE_Result = vycomm.Stop_VyComm('a')", Channel::Service, nullptr},
    {"", Channel::Service, nullptr},
};

TEST(CommandLanguage, AcceptsOnlyTheFixedSetOfItsChannel) {
  for (const Case& c : kCases) {
    const auto cmd = parse_command(c.text, c.channel, {});
    if (!c.operation) {
      EXPECT_FALSE(cmd) << c.text;
      continue;
    }
    ASSERT_TRUE(cmd) << c.text;
    EXPECT_EQ(cmd->operation, c.operation) << c.text;
  }
}

TEST(CommandLanguage, ArgumentsKeepTheirKindsAndQuotedTextsAsWritten) {
  const auto cmd = parse_command("vycomm.DDE_Result = vycomm.add_msg_line(-2.5, \"it's, (x)\", 101)",
                                 Channel::Service, {});
  ASSERT_TRUE(cmd);
  EXPECT_TRUE(cmd->assigns_result);
  ASSERT_EQ(cmd->args.size(), 3u);
  EXPECT_DOUBLE_EQ(cmd->args[0].asNumber(), -2.5);
  EXPECT_EQ(cmd->args[1].asText(), "it's, (x)");
  EXPECT_DOUBLE_EQ(cmd->args[2].asNumber(), 101);
  EXPECT_FALSE(parse_command("vyComm.Force_Status_Timer", Channel::Service, {})->assigns_result);
}

TEST(CommandLanguage, LabelLengthAssignmentTakesOnlyANumber) {
  EXPECT_EQ(label_length_assignment("THISFORM.labellength=12.50"), 12.5);
  EXPECT_EQ(label_length_assignment("thisform.labellength = -3"), -3);
  EXPECT_FALSE(label_length_assignment("thisform.labellength = 1e3"));
  EXPECT_FALSE(label_length_assignment("thisform.labellength = "));
  EXPECT_FALSE(label_length_assignment("thisform.labellength = 3 4"));
}

TEST(CommandLanguage, CoilLabelLayoutMustBeAnExistingTableFileInTheDataOrTemporaryFolder) {
  test_support::TempDir data("vy-cmd"), temp("vy-cmd"), other("vy-cmd");
  for (const std::string& dir : {data.path(), temp.path(), other.path()}) {
    std::ofstream(dir + "/label.dbf") << "x";
    std::ofstream(dir + "/label.txt") << "x";
  }
  std::filesystem::create_symlink(other.path() + "/label.dbf", data.path() + "/link.dbf");
  const CommandFolders folders{data.path() + "/", temp.path()};
  auto click = [&](const std::string& file) {
    return parse_command("thisform.cmdprintcoil.click(\"C1\",0,\"" + file + "\")", Channel::ControlTable, folders)
        .has_value();
  };
  EXPECT_TRUE(click(""));
  EXPECT_TRUE(click(data.path() + "/label.dbf"));
  EXPECT_TRUE(click("label.DBF")) << "a relative name is in the data folder";
  EXPECT_TRUE(click(temp.path() + "/label.dbf"));
  EXPECT_FALSE(click(other.path() + "/label.dbf"));
  EXPECT_FALSE(click(data.path() + "/../" + std::filesystem::path(other.path()).filename().string() + "/label.dbf"));
  EXPECT_FALSE(click(data.path() + "/link.dbf")) << "a link out of the folder";
  EXPECT_FALSE(click(data.path() + "/label.txt"));
  EXPECT_FALSE(click(data.path() + "/missing.dbf"));
  EXPECT_FALSE(click(data.path()));
}

}  // namespace
}  // namespace vy::frame
