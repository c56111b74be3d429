// The poll array: one row per active controller of the comm group, in machine order, and the
// map from a controller's unit (1 to 90) to its row.
//
// `PollRow` keeps the columns in their fixed order; `PollColumn` gives each column that the
// engine addresses its column number. A unit without a row maps to no row (0), so a lookup
// or a link callback for it never falls on another controller.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/expr/value.h"

namespace vy::link {

struct PollRow {
  double Machine = 0;         // 1
  std::string MachDesc;       // 2
  double Err_Count = 0;       // 3
  double MessLeft = 0;        // 4
  std::string MachStat;       // 5
  std::string CurOrder;       // 6
  std::string Bundle;         // 7
  std::string Material;       // 8
  std::string PCode;          // 9
  std::string InvCoil;        // 10
  double Order_FT = 0;        // 11
  std::string Order_Prc;      // 12
  std::string Memory_Prc;     // 13
  std::string Model;          // 14
  std::string Version;        // 15
  double Switch = 0;          // 16
  double Presses = 0;         // 17
  double Gags = 0;            // 18
  double Start1 = 0;          // 19
  double Start2 = 0;          // 20
  double Start3 = 0;          // 21
  std::string Shift;          // 22
  double ShftFt = 0;          // 23
  Date Shft_Date;             // 24
  double Minute_On = 0;       // 25
  std::string Last_Prod;      // 26
  double UART_Ver = 0;        // 27
  bool ClrShift = false;      // 28
  double Last_Patt = 0;       // 29
  std::string Status;         // 30
  bool Multiplier = false;    // 31
  std::string HName;          // 32
  bool OrdBack = false;       // 33
  bool PatBack = false;       // 34
  bool SetBack = false;       // 35
  bool ToolBack = false;      // 36
  double NumMess = 0;         // 37
  bool holecount = false;     // 38
  bool SetSend = false;       // 39
  bool ToolSend = false;      // 40
  bool PrintSend = false;     // 41
  bool ListSend = false;      // 42
  double sendorders = 0;      // 43
  std::string checkcoil;      // 44
  bool lowmemory = false;     // 45
  bool MatlBack = false;      // 46
  bool AxisBack = false;      // 47
  bool AxisSend = false;      // 48
  bool BadDate = true;        // 49
  std::string portname;       // 50
  std::string coilname;       // 51
  bool UserSend = false;      // 52
  bool PcodeBack = false;     // 53
  bool PLCMSend = false;      // 54
  double vy_ident = 0;        // 55
  bool timechg = false;       // 56
  bool PcodeSend = false;     // 57
  double curlength = 0;       // 58
  double L_err_count = 0;     // 59
  bool locksend = false;      // 60
  bool lockback = false;      // 61
  bool kerfsend = false;      // 62
  bool kerfback = false;      // 63
  // Beyond the numbered columns: the reset of its rows after a memory loss and the list resets
  // a controller is owed, and the owed letters its `poll` row holds (link/owed.h).
  bool ResetSend = false;
  bool DelaySend = false, ScrapSend = false, EmploySend = false, CustomSend = false, QuerySend = false,
       SetListSend = false, ToolListSend = false;
  std::string owed_kept;
};

// Column numbers of the columns the engine addresses by name.
enum PollColumn : int {
  PMachine = 1, PMachDesc = 2, PErr_Count = 3, PMessLeft = 4, PMachStat = 5, PCurOrder = 6, PBundle = 7,
  PMaterial = 8, PPCode = 9, POrder_PRC = 12, PMemory_PRC = 13, PModel = 14, PVersion = 15, PShift = 22,
  Pshft_date = 24, PUART_Ver = 27, PClrShift = 28, PLast_Patt = 29, PStatus = 30, PHName = 32, POrdBack = 33,
  PPatBack = 34, PSetBack = 35, PToolBack = 36, PToption = 38, PSetSend = 39, PToolSend = 40, PPrintSend = 41,
  PListSend = 42, POrdersSend = 43, PValidCoil = 44, PLowMemory = 45, PMatlBack = 46, PAxisBack = 47,
  PAxisSend = 48, PBadDate = 49, PPortName = 50, CPortName = 51, PUserSend = 52, PPcodeBack = 53,
  PPLCMSend = 54, Pvy_ident = 55, ptimechg = 56, PPcodeSend = 57, PCurLength = 58, LErr_Count = 59,
  PLockSend = 60, PLockBack = 61, PKerfSend = 62, PKerfBack = 63,
};
constexpr int kPollColumns = 63;

// Unit of a machine number: its last two digits (machine 205 is unit 5).
int convmachine(double machine);

// The unit map: entry u holds the 1-based row of unit u in `aPoll`, 0 for none.
class UnitMap {
 public:
  void clear() { rows_.fill(0); }
  int& operator[](int unit) { return rows_.at(static_cast<size_t>(unit)); }
  int row(int unit) const { return unit >= 1 && unit <= 90 ? rows_[static_cast<size_t>(unit)] : 0; }

 private:
  std::array<int, 91> rows_{};
};

using PollArray = std::vector<PollRow>;

// A controller's production and status shift windows, one for each `aPoll` row: the record
// upload walks the production window, the status poll the status window.
struct ShiftTime {
  DateTime PStartProd, PEndProd, PStartStatus, PEndStatus;
};

// The production history file of a controller's last shift: "HISTORY\PRD" + yyyymmdd of
// `last_date` (yesterday when empty) + `last_shift` ("1" when empty) + ".DBF".
std::string history_name(Date last_date, const std::string& last_shift, Date today);

// A shift time "hh:mm:ss" with an optional day marker ("+" next day, "-" day before) at
// position 9, in minutes from noon of the day before the shift's date.
double shift2int(const std::string& time);

}  // namespace vy::link
