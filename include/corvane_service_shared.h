/*
 * corvane-service-shared: the Corvane device service inside a host process, on built-in default
 * settings, through a small C interface.
 *
 * - One live service per process: a second corvane_service_create while a service exists returns
 *   NULL (and logs an error); after corvane_service_destroy a new one may be created.
 * - Ownership: the handle belongs to the host until corvane_service_destroy frees it. The version
 *   text belongs to the library and stays valid while the library is loaded.
 * - Threads: every function may be called from any host thread. Start, stop and serial networking
 *   on one handle are serialised by the library. The host must not destroy a handle while another
 *   call on it runs.
 * - Log callback: one per process; register it before creating the service. It runs synchronously
 *   on whatever thread logs (the caller's thread during the calls below, and the service's own
 *   threads), possibly on several threads at once. It must be thread-safe, return without waiting
 *   on the service and never call this interface. The message pointer is valid only during the call.
 *   Records of every severity reach it, from corvane_service_create until corvane_service_destroy.
 * - No exception leaves these functions: failures are logged and reported as NULL, false or no
 *   effect. A NULL handle is accepted everywhere and does nothing (start returns false).
 * - Any other handle that is not the live service (destroyed already, or never returned by
 *   corvane_service_create) is ignored by every function: no effect, start returns false, and an
 *   error record (severity 4) reaches the log callback, also when no service lives. The library
 *   never reads through such a handle, and never hands out the same handle value twice.
 */
#ifndef CORVANE_SERVICE_SHARED_H
#define CORVANE_SERVICE_SHARED_H

#include <stdbool.h>

#if defined(CORVANE_SERVICE_SHARED_BUILD)
#define CORVANE_SERVICE_API __attribute__((visibility("default")))
#else
#define CORVANE_SERVICE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Severities: 0 trace, 1 debug, 2 info, 3 warning, 4 error, 5 fatal. */
typedef void (*corvane_log_callback)(int severity, const char* message);

typedef struct corvane_service* corvane_service_handle;

/* Replaces the process-wide log callback; NULL stops the delivery. */
CORVANE_SERVICE_API void corvane_register_log_callback(corvane_log_callback callback);

/* "<version>|<git tag>"; the same pointer on every call, never NULL, not to be freed. */
CORVANE_SERVICE_API const char* corvane_service_get_version(void);

/* Builds the service (not started); its events port answers at once. NULL on failure. */
CORVANE_SERVICE_API corvane_service_handle corvane_service_create(void);

/* Stops the service if it runs, frees it and the handle; log records stop reaching the callback. */
CORVANE_SERVICE_API void corvane_service_destroy(corvane_service_handle handle);

/* True only when this call started the service; false when it runs already or cannot start. */
CORVANE_SERVICE_API bool corvane_service_start(corvane_service_handle handle);

/* Stops the service if it runs; a later start runs it again. */
CORVANE_SERVICE_API void corvane_service_stop(corvane_service_handle handle);

/* Switches the search for serial devices and the serial devices on or off, running or not. */
CORVANE_SERVICE_API void corvane_service_set_serial_networking(corvane_service_handle handle, bool enable);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_SERVICE_SHARED_H */
