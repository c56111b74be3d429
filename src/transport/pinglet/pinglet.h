/* Pinglet: one ICMP echo to a controller's network address, a plug-in loaded at run
 * time by file name (libpinglet.so).
 *
 * PING(host, timeout_ms): host is a host name or a dotted IPv4 address; timeout_ms
 * points at the wait in milliseconds, or is NULL when the caller passed none (1000).
 * Sends one echo of 32 data bytes. Result: the number of echo replies (0 when none came
 * in time or the echo could not be sent), or -1 when the host cannot be resolved, is
 * longer than PINGLET_HOST_MAX bytes, or no ICMP socket can be opened. Names under the
 * special-use domain ".invalid" are never looked up: they resolve to nothing.
 *
 * pinglet_functions(): the plug-in's registration table, ended by an entry whose name
 * is NULL: "PING", 2 parameters, described "C,.I" (text, then optional integer).
 */
#ifndef PINGLET_H
#define PINGLET_H

#include <stdint.h>

#if defined(__GNUC__)
#define PINGLET_EXPORT __attribute__((visibility("default")))
#else
#define PINGLET_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum { PINGLET_HOST_MAX = 255 };

typedef struct PingletFunction {
    const char *name;
    int32_t parameters;
    const char *description;
    int32_t (*function)(const char *host, const int32_t *timeout_ms);
} PingletFunction;

PINGLET_EXPORT int32_t PING(const char *host, const int32_t *timeout_ms);
PINGLET_EXPORT const PingletFunction *pinglet_functions(void);

#ifdef __cplusplus
}
#endif

#endif
