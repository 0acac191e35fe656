/* A host program in C that drives the service through the shared library's interface alone.
 * Runs in a network namespace of its own: the service binds its fixed ports. Exit code 0 when
 * every check held; each failed check is printed with its line. */
#define _POSIX_C_SOURCE 200809L
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "corvane_service_shared.h"
#include "private_network.h"

enum { TRACE = 0, DEBUG = 1, INFO = 2, WARNING = 3, ERROR = 4 };
enum { MAX_RECORDS = 16384, MAX_TEXT = 256, WAIT_MS = 10000, EVENTS_PORT = 10020 };

static const char* g_test = "";
static int g_failures = 0;

#define CHECK(cond)                                                                                   \
    do {                                                                                              \
        if (!(cond)) {                                                                                \
            fprintf(stderr, "%s:%d: [%s] check failed: %s\n", __FILE__, __LINE__, g_test, #cond);     \
            ++g_failures;                                                                             \
        }                                                                                             \
    } while (0)

/* ---- records delivered to the host's callbacks (any thread) ---- */

/* A live service logs on its own threads too, so what a call reported is told apart by the thread
 * that delivered it: the calling one. */

typedef struct {
    int severity;
    char text[MAX_TEXT];
} record;

static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_changed = PTHREAD_COND_INITIALIZER;
static record g_records[MAX_RECORDS];
static pthread_t g_record_threads[MAX_RECORDS]; /* that delivered each record */
static size_t g_count = 0;                      /* delivered to record_callback, guarded by g_mutex */
/* Delivered to other_callback, and the threads of the first MAX_RECORDS; guarded by g_mutex. */
static pthread_t g_other_threads[MAX_RECORDS];
static size_t g_other_count = 0;

static void record_callback(int severity, const char* message) {
    pthread_mutex_lock(&g_mutex);
    if (g_count < MAX_RECORDS) {
        g_records[g_count].severity = severity;
        g_record_threads[g_count] = pthread_self();
        snprintf(g_records[g_count].text, MAX_TEXT, "%s", message);
    }
    ++g_count;
    pthread_cond_broadcast(&g_changed);
    pthread_mutex_unlock(&g_mutex);
}

static void other_callback(int severity, const char* message) {
    (void)severity;
    (void)message;
    pthread_mutex_lock(&g_mutex);
    if (g_other_count < MAX_RECORDS) {
        g_other_threads[g_other_count] = pthread_self();
    }
    ++g_other_count;
    pthread_mutex_unlock(&g_mutex);
}

static void reset_records(void) {
    pthread_mutex_lock(&g_mutex);
    g_count = 0;
    g_other_count = 0;
    pthread_mutex_unlock(&g_mutex);
}

/* Records from every thread. */
static size_t record_count(void) {
    pthread_mutex_lock(&g_mutex);
    const size_t n = g_count;
    pthread_mutex_unlock(&g_mutex);
    return n;
}

static size_t other_count(void) {
    pthread_mutex_lock(&g_mutex);
    const size_t n = g_other_count;
    pthread_mutex_unlock(&g_mutex);
    return n;
}

/* With g_mutex held: how many of `count` deliveries, whose threads are in `threads`, came on the
 * calling thread (what its own calls reported). A check fails when more arrived than are kept, as
 * the threads of the others are not known. */
static size_t of_this_thread_locked(const pthread_t* threads, size_t count) {
    CHECK(count <= MAX_RECORDS);
    const size_t stored = count < MAX_RECORDS ? count : MAX_RECORDS;
    size_t n = 0;
    for (size_t i = 0; i < stored; ++i) {
        n += pthread_equal(threads[i], pthread_self()) ? 1 : 0;
    }
    return n;
}

static size_t record_count_of_this_thread(void) {
    pthread_mutex_lock(&g_mutex);
    const size_t n = of_this_thread_locked(g_record_threads, g_count);
    pthread_mutex_unlock(&g_mutex);
    return n;
}

static size_t other_count_of_this_thread(void) {
    pthread_mutex_lock(&g_mutex);
    const size_t n = of_this_thread_locked(g_other_threads, g_other_count);
    pthread_mutex_unlock(&g_mutex);
    return n;
}

/* Records whose text starts with `prefix` (any text when NULL) and whose severity is `severity`
 * (any when negative). Called with g_mutex held. */
static size_t count_locked(int severity, const char* prefix) {
    size_t n = 0;
    const size_t stored = g_count < MAX_RECORDS ? g_count : MAX_RECORDS;
    for (size_t i = 0; i < stored; ++i) {
        const bool level_ok = severity < 0 || g_records[i].severity == severity;
        const bool text_ok = prefix == NULL || strncmp(g_records[i].text, prefix, strlen(prefix)) == 0;
        n += level_ok && text_ok ? 1 : 0;
    }
    return n;
}

static size_t count_records(int severity, const char* prefix) {
    pthread_mutex_lock(&g_mutex);
    const size_t n = count_locked(severity, prefix);
    pthread_mutex_unlock(&g_mutex);
    return n;
}

/* Waits until at least one such record has arrived. */
static bool wait_for_record(int severity, const char* prefix) {
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += WAIT_MS / 1000;
    pthread_mutex_lock(&g_mutex);
    bool found = count_locked(severity, prefix) > 0;
    while (!found) {
        if (pthread_cond_timedwait(&g_changed, &g_mutex, &deadline) != 0) {
            found = count_locked(severity, prefix) > 0;
            break;
        }
        found = count_locked(severity, prefix) > 0;
    }
    pthread_mutex_unlock(&g_mutex);
    return found;
}

/* ---- loopback clients ---- */

static int connect_loopback(unsigned short port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    struct timeval timeout = {WAIT_MS / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (const struct sockaddr*)&address, sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* Sends GET `path` and reads the whole reply (the server closes after it) into `reply`. */
static bool http_get(unsigned short port, const char* path, char* reply, size_t size) {
    const int fd = connect_loopback(port);
    if (fd < 0) {
        return false;
    }
    char request[256];
    const int length =
        snprintf(request, sizeof request, "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", path);
    bool ok = write(fd, request, (size_t)length) == length;
    size_t used = 0;
    reply[0] = '\0';
    while (ok && used + 1 < size) {
        const ssize_t got = read(fd, reply + used, size - 1 - used);
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        used += (size_t)got;
        reply[used] = '\0';
    }
    close(fd);
    return ok && used > 0;
}

static bool port_accepts(unsigned short port) {
    const int fd = connect_loopback(port);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

/* GET /version on the events port gets an HTTP reply; a successful one names the version. */
static bool events_port_answers_http(void) {
    char reply[4096];
    if (!http_get(EVENTS_PORT, "/version", reply, sizeof reply) || strncmp(reply, "HTTP/1.1 ", 9) != 0) {
        return false;
    }
    return strncmp(reply, "HTTP/1.1 200", 12) != 0 || strstr(reply, "3.4.14") != NULL;
}

/* ---- tests ---- */

/* Registers `callback`, clears the records and creates the service; NULL (a failed check) when
 * it cannot be created. */
static corvane_service_handle create_service(corvane_log_callback callback) {
    corvane_register_log_callback(callback);
    reset_records();
    corvane_service_handle service = corvane_service_create();
    CHECK(service != NULL);
    return service;
}

static const char* g_version_before_create = NULL;

static void version_is_one_stable_text_before_any_service(void) {
    g_test = "version_is_one_stable_text_before_any_service";
    g_version_before_create = corvane_service_get_version();
    CHECK(g_version_before_create != NULL);
    if (g_version_before_create != NULL) {
        CHECK(strcmp(g_version_before_create, "3.4.14|3.4.14") == 0);
    }
    CHECK(corvane_service_get_version() == g_version_before_create);
}

static bool null_start(void) { return corvane_service_start(NULL); }
static bool null_stop(void) {
    corvane_service_stop(NULL);
    return false;
}
static bool null_serial_on(void) {
    corvane_service_set_serial_networking(NULL, true);
    return false;
}
static bool null_serial_off(void) {
    corvane_service_set_serial_networking(NULL, false);
    return false;
}
static bool null_destroy(void) {
    corvane_service_destroy(NULL);
    return false;
}

/* With a live service, so that an effect on it (or on its log bridge) would show. */
static void null_handles_have_no_effect(corvane_service_handle live) {
    static const struct {
        const char* name;
        bool (*call)(void);
    } rows[] = {
        {"start", null_start},         {"stop", null_stop},       {"serial on", null_serial_on},
        {"serial off", null_serial_off}, {"destroy", null_destroy},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        const size_t before = record_count_of_this_thread();
        const bool result = rows[i].call();
        const size_t after = record_count_of_this_thread();
        if (result || after != before) {
            fprintf(stderr, "null handle row: %s\n", rows[i].name);
        }
        CHECK(!result);
        CHECK(after == before);
    }
    /* The live service and its log bridge are untouched: its next call is delivered. */
    const size_t before = record_count_of_this_thread();
    corvane_service_stop(live);
    CHECK(record_count_of_this_thread() > before);
    CHECK(events_port_answers_http());
}

static void service_runs_through_its_whole_life(void) {
    g_test = "service_runs_through_its_whole_life";
    corvane_service_handle service = create_service(record_callback);
    if (service == NULL) {
        return;
    }
    CHECK(corvane_service_get_version() == g_version_before_create);

    /* One live service per process. */
    CHECK(corvane_service_create() == NULL);
    CHECK(count_records(ERROR, "Corvane Service already exists") == 1);

    null_handles_have_no_effect(service);

    /* The events port serves HTTP as soon as the service exists. */
    CHECK(events_port_answers_http());

    /* Serial networking before the first start reaches the engine and holds once it runs. */
    corvane_service_set_serial_networking(service, false);
    CHECK(count_records(INFO, "---> serial networking changed to enable(false)") == 1);

    CHECK(corvane_service_start(service));
    CHECK(count_records(INFO, "Corvane Service started gracefully") == 1);
    const size_t modules_first_run = count_records(INFO, "Creating module : ");

    corvane_service_set_serial_networking(service, false);
    CHECK(count_records(INFO, "---> serial networking status(false) require no change") == 1);

    CHECK(!corvane_service_start(service));
    CHECK(count_records(WARNING, "Corvane Service is already running...") == 1);

    /* Trace from the entry points, debug from the worker thread. */
    CHECK(wait_for_record(TRACE, "corvane_service_start"));
    CHECK(wait_for_record(DEBUG, NULL));

    corvane_service_stop(service);
    CHECK(count_records(INFO, "Corvane Service has stopped") == 1);
    corvane_service_stop(service);
    CHECK(count_records(INFO, "Corvane Service has stopped") == 1);
    CHECK(count_records(-1, "service stopped") == 1);
    /* The events port outlives a stop. */
    CHECK(events_port_answers_http());

    /* A restarted service creates every registered module again. */
    CHECK(corvane_service_start(service));
    CHECK(count_records(INFO, "Corvane Service started gracefully") == 2);
    CHECK(count_records(INFO, "Creating module : ") == 2 * modules_first_run);
    corvane_service_stop(service);
    CHECK(count_records(INFO, "Corvane Service has stopped") == 2);

    corvane_service_destroy(service);
    const size_t at_destroy = record_count();
    CHECK(!port_accepts(EVENTS_PORT));
    CHECK(record_count() == at_destroy);
}

static void destroy_stops_a_running_service_and_a_new_one_can_follow(void) {
    g_test = "destroy_stops_a_running_service_and_a_new_one_can_follow";
    for (int round = 1; round <= 2; ++round) {
        corvane_service_handle service = create_service(record_callback);
        if (service == NULL) {
            return;
        }
        CHECK(corvane_service_start(service));
        CHECK(events_port_answers_http());
        corvane_service_destroy(service);
        CHECK(count_records(INFO, "Corvane Service has stopped") == 1);
        CHECK(!port_accepts(EVENTS_PORT));
    }
}

static void registration_takes_effect_for_the_next_record(void) {
    g_test = "registration_takes_effect_for_the_next_record";
    corvane_service_handle service = create_service(NULL);
    if (service == NULL) {
        return;
    }
    CHECK(corvane_service_start(service));
    CHECK(record_count() == 0);
    CHECK(other_count() == 0);

    /* A record another thread is delivering as the callback changes may still reach the old one;
     * what this thread logs after the change reaches the new one. */
    corvane_register_log_callback(other_callback);
    corvane_service_stop(service);
    CHECK(other_count_of_this_thread() > 0);
    CHECK(record_count() == 0);

    corvane_register_log_callback(record_callback);
    const size_t other_before = other_count_of_this_thread();
    corvane_service_destroy(service);
    CHECK(count_records(TRACE, "corvane_service_destroy") == 1);
    CHECK(other_count_of_this_thread() == other_before);
}

/* Calls each function on `handle`, which is not the live service: each one is reported once at
 * error severity, on the calling thread, and does nothing else. */
static void calls_are_ignored_and_reported(corvane_service_handle handle) {
    reset_records();
    CHECK(!corvane_service_start(handle));
    corvane_service_stop(handle);
    corvane_service_set_serial_networking(handle, false);
    corvane_service_destroy(handle);
    corvane_service_destroy(handle);
    CHECK(count_records(ERROR, "corvane_service_start: handle(") == 1);
    CHECK(count_records(ERROR, "corvane_service_stop: handle(") == 1);
    CHECK(count_records(ERROR, "corvane_service_set_serial_networking: handle(") == 1);
    CHECK(count_records(ERROR, "corvane_service_destroy: handle(") == 2);
    /* Nothing else from the calls; a live service's threads may log meanwhile. */
    CHECK(record_count_of_this_thread() == 5);
}

/* A destroyed handle, or one the library never returned, reaches nothing: not freed memory, and
 * not the service that lives now. */
static void handles_that_are_not_the_live_service_are_ignored(void) {
    g_test = "handles_that_are_not_the_live_service_are_ignored";
    static int not_a_service = 0;
    corvane_service_handle foreign = (corvane_service_handle)&not_a_service;
    corvane_service_handle old = create_service(record_callback);
    if (old == NULL) {
        return;
    }
    CHECK(corvane_service_start(old));
    corvane_service_destroy(old);

    /* No service lives: the records still reach the callback. */
    calls_are_ignored_and_reported(old);
    calls_are_ignored_and_reported(foreign);
    CHECK(!port_accepts(EVENTS_PORT));

    corvane_service_handle live = create_service(record_callback);
    if (live == NULL) {
        return;
    }
    CHECK(live != old);
    CHECK(corvane_service_start(live));
    calls_are_ignored_and_reported(old);
    calls_are_ignored_and_reported(foreign);
    CHECK(count_records(-1, "---> serial networking") == 0);
    CHECK(count_records(INFO, "Corvane Service has stopped") == 0);
    CHECK(events_port_answers_http());
    corvane_service_destroy(live);
    CHECK(count_records(INFO, "Corvane Service has stopped") == 1);
    CHECK(!port_accepts(EVENTS_PORT));
}

static atomic_bool g_swapping;

static void* swap_callbacks(void* unused) {
    (void)unused;
    while (atomic_load(&g_swapping)) {
        corvane_register_log_callback(other_callback);
        corvane_register_log_callback(NULL);
        corvane_register_log_callback(record_callback);
    }
    return NULL;
}

/* The host replaces its callback while the service logs on its own threads and on this one. */
static void callback_can_be_replaced_while_the_service_logs(void) {
    g_test = "callback_can_be_replaced_while_the_service_logs";
    corvane_service_handle service = create_service(record_callback);
    if (service == NULL) {
        return;
    }
    atomic_store(&g_swapping, true);
    pthread_t swapper;
    CHECK(pthread_create(&swapper, NULL, swap_callbacks, NULL) == 0);
    for (int round = 0; round < 5; ++round) {
        CHECK(corvane_service_start(service));
        CHECK(events_port_answers_http());
        corvane_service_set_serial_networking(service, round % 2 == 0);
        corvane_service_stop(service);
    }
    atomic_store(&g_swapping, false);
    pthread_join(swapper, NULL);
    corvane_service_destroy(service);
}

int main(void) {
    if (!enter_private_network()) {
        return 1;
    }
    version_is_one_stable_text_before_any_service();
    service_runs_through_its_whole_life();
    destroy_stops_a_running_service_and_a_new_one_can_follow();
    registration_takes_effect_for_the_next_record();
    callback_can_be_replaced_while_the_service_logs();
    handles_that_are_not_the_live_service_are_ignored();
    if (g_failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", g_failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
