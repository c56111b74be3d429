/* CorvaneLink: the controller links of the suite, loaded at run time by file name
 * (libcorvanelink.so). Ports are serial devices ("COM<n>", any name starting with an
 * upper-case "C") or TCP connections to a dotted IPv4 address; callers only ever hold
 * the small integer port id that OpenComm returns. Every call blocks until done; the
 * library starts no threads and takes no locks. Transmit calls on different ports may run
 * at the same time on different threads, while no port is opened or closed.
 *
 * Results (int32_t):
 *   0                 done
 *   1..N              OpenComm: the new port id
 *   9999              no such port (DumpRamMemory: -1); OpenComm: no slot, or a name
 *                     of CL_NAME_MAX characters or more
 *   19999             serial-only call on a TCP port (ConfigComm, SetTestEcho)
 *   negative          a device call failed: minus errno
 *   10004..11999      a socket call failed, in Windows Sockets numbering (10053 aborted,
 *                     10054 reset, 10060 timed out, 10061 refused ...)
 *   7016 7032 7256 8024   Transmit outcomes (echo differs, no echo, malformed, no answer)
 *   7249              Transmit refused: empty message, message over 249 bytes, unit id
 *                     or buffer missing; nothing sent, answer left empty when given
 *   10000 30000+status 50000 60000 1000000   boot-loader runs (see ProgramFlash)
 *
 * Settings read from the environment at every OpenComm:
 *   CORVANE_COM<n>=/dev/...   device of "COM<n>" (any serial name: CORVANE_<NAME>)
 *   CORVANE_COMMAP=file       lines "COM7=/dev/ttyUSB0" ('#' starts a comment)
 *   CORVANE_TCP_PORT=n        TCP port of network controllers (default 4000)
 * Without a mapping "COM<n>" is /dev/ttyS<n-1> and any other serial name /dev/<name>.
 */
#ifndef CORVANELINK_H
#define CORVANELINK_H

#include <stdint.h>

#if defined(__GNUC__)
#define CL_EXPORT __attribute__((visibility("default")))
#else
#define CL_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    CL_NAME_MAX = 20,          /* a port name holds at most CL_NAME_MAX - 1 characters */
    CL_MESSAGE_MAX = 249,      /* longest Transmit message */
    CL_ANSWER_SIZE = 257,      /* Transmit's answer buffer must hold this many bytes */
    CL_NO_PORT = 9999,
    CL_NOT_SERIAL = 19999,
    CL_ECHO_DIFFERS = 7016,
    CL_NO_ECHO = 7032,
    CL_MALFORMED = 7256,
    CL_NO_ANSWER = 8024,
    CL_REFUSED = 7249,
    CL_FILE_FAILED = 10000,
    CL_DUMP_FAILED = 30000,
    CL_WRONG_FIRMWARE = 50000,
    CL_BOOT_REFUSED = 60000,
    CL_RUN_ENDED = 1000000
};

/* Opens a serial device or a TCP connection; a port already open under the same name
 * is closed first. Returns the port id. */
CL_EXPORT int32_t OpenComm(const char *name);
CL_EXPORT int32_t CloseComm(int32_t id);
/* Applies a mode text such as "9600,E,8,1" over the current settings: fields not named
 * keep their values. Serial only. */
CL_EXPORT int32_t ConfigComm(int32_t id, const char *settings);
/* Serial: bytes waiting, or minus errno when the device cannot tell. TCP: 1 when
 * anything is waiting, else 0. */
CL_EXPORT int32_t GetInBuffCnt(int32_t id);
/* Reads up to n bytes and writes a NUL after them: buffer must hold n + 1 bytes.
 * Serial reads return within 1 ms; a TCP read waits for at least one byte (0 when the
 * peer closed). No buffer or a negative n: -EINVAL. */
CL_EXPORT int32_t ReadComm(int32_t id, char *buffer, int32_t n);
CL_EXPORT int32_t WriteComm(int32_t id, const char *data, int32_t n);
CL_EXPORT void SleepDll(int32_t ms);
/* mode -1 negated sum, 1 plain sum, 0 none; other values change nothing. */
CL_EXPORT int32_t SetCheckSum(int32_t id, int32_t mode);
/* 1 on, 0 off, other values change nothing. Serial only. */
CL_EXPORT int32_t SetTestEcho(int32_t id, int32_t value);
/* One framed request and answer. unit: two bytes; message: 1..249 bytes, NUL-terminated;
 * answer: CL_ANSWER_SIZE bytes, receives unit id + data on success; timeout_ms 0 sends
 * only. */
CL_EXPORT int32_t Transmit(int32_t id, const char *unit, const char *message, char *answer,
                           uint32_t timeout_ms);
/* Table record-count check: 0 the file opened for reading and writing, holds at least 32
 * bytes and has a record length other than 0; 1 it cannot be opened so (missing, read-only,
 * held exclusively, or its header unreadable); 2 shorter than 32 bytes; 3 record length 0.
 * The record count is not judged; count is unused and nothing is written back. The file is
 * never written. */
CL_EXPORT int32_t CheckRecCount(int32_t count, const char *table_file);
/* Boot-loader runs: a starting call, then the same call again and again, each doing a
 * slice, until 100 or an error code ends the run; later calls return CL_RUN_ENDED.
 *
 * ProgramFlash: mode "Y..." starts with the firmware identity check, "N..." without it;
 * any other mode continues. The whole HEX file is read and checked before the erase.
 * Start: 0 erase started, 1 erase record not sent, 10000 file missing or bad, 50000
 * wrong firmware (or the controller's header out of range), 60000 boot loader refused,
 * or a failing exchange's status. Continuing: 0 while erasing, 1..100 percent sent,
 * 60000 erase refused or unanswered after 600 polls, 60000 a line refused 27 times, or
 * the failing exchange's status. 9999 for no such port.
 *
 * DumpRamMemory: mode "I..." starts (creating output_file), any other continues.
 * Results 1..100 percent copied (never 0), 10000 file not created, 30000 + status of a
 * failed or refused exchange (30000 refused, 38024 no answer, 37256 a malformed answer),
 * 60000 boot loader refused the connect, -1 for no such port. A failed run closes its
 * file. */
CL_EXPORT int32_t ProgramFlash(int32_t id, const char *mode, const char *hex_file);
CL_EXPORT int32_t DumpRamMemory(int32_t id, const char *mode, const char *output_file);

#ifdef __cplusplus
}
#endif

#endif
