/* KORD's driver interface: what a capture driver's shared object exports and
 * what the host hands it. Plain C, so a driver can be written in any language
 * and built with any compiler.
 *
 * A driver library exports one function, KORD_DRIVER_ENTRY, that returns its
 * table of operations; the table's first field is the interface version it
 * speaks, and the host refuses a table of another version (with a line naming
 * the library and the version). Every instance is opened with the host's
 * callbacks and their owner; the driver passes that owner back on every call,
 * so any number of hosts share one library without tables of their own.
 *
 * Threads: the host calls the operations of one instance from one thread at a
 * time. The driver calls `period` from its own capture thread, between start
 * and the return of stop, never after; `notify` from any thread, also from
 * inside an operation (the host only queues the notice for its own thread),
 * at any time between open and the return of close.
 *
 * A period: `inputs` holds one pointer per input, to `frames` samples in that
 * input's sample type (kord_input.type); the samples stay put until the call
 * returns. The host copies what it keeps and returns quickly.
 */
#ifndef KORD_DRIVERAPI_H
#define KORD_DRIVERAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KORD_DRIVER_INTERFACE_VERSION 2
#define KORD_DRIVER_ENTRY "kord_driver_interface"

/* Sample type codes of kord_input.type: integer samples of 16, 24 and 32 bits
 * (the 32-bit ones also left-justified with 16, 18, 20 or 24 significant bits)
 * and floats of 32 and 64 bits, each big-endian (MSB) or little-endian (LSB). */
enum {
    ASIOSTInt16MSB = 0,
    ASIOSTInt24MSB = 1,
    ASIOSTInt32MSB = 2,
    ASIOSTFloat32MSB = 3,
    ASIOSTFloat64MSB = 4,
    ASIOSTInt32MSB16 = 8,
    ASIOSTInt32MSB18 = 9,
    ASIOSTInt32MSB20 = 10,
    ASIOSTInt32MSB24 = 11,
    ASIOSTInt16LSB = 16,
    ASIOSTInt24LSB = 17,
    ASIOSTInt32LSB = 18,
    ASIOSTFloat32LSB = 19,
    ASIOSTFloat64LSB = 20,
    ASIOSTInt32LSB16 = 24,
    ASIOSTInt32LSB18 = 25,
    ASIOSTInt32LSB20 = 26,
    ASIOSTInt32LSB24 = 27
};

/* What a driver reports through kord_host.notify. */
enum kord_notice {
    KORD_NOTICE_RESET = 1,       /* reopen me (device gone, server shut down) */
    KORD_NOTICE_BUFFER_SIZE = 2, /* the period changed: reopen me; value = new size */
    KORD_NOTICE_LATENCY = 3,     /* latency() changed */
    KORD_NOTICE_RATE = 4         /* the clock runs at another rate; value = the rate */
};

typedef struct kord_driver kord_driver; /* one open instance, the driver's own */

typedef struct kord_host {
    void* owner; /* passed back as the first argument of every callback */
    void (*period)(void* owner, const void* const* inputs, int32_t frames);
    void (*notify)(void* owner, int32_t notice, double value);
} kord_host;

typedef struct kord_input {
    int32_t type;  /* sample type code */
    char name[32]; /* zero-terminated */
} kord_input;

typedef struct kord_buffer_sizes {
    int32_t minimum, maximum, preferred, granularity; /* frames; granularity -1: powers of two */
} kord_buffer_sizes;

typedef struct kord_driver_ops {
    int32_t version; /* KORD_DRIVER_INTERFACE_VERSION */
    /* Opens an instance configured by the driver file at `driver_file` (its
     * own keys); on failure null, with a line of text in `error`. */
    kord_driver* (*open)(const char* driver_file, const kord_host* host, char* error, int32_t error_size);
    void (*close)(kord_driver* d); /* stops first when running */
    void (*name)(kord_driver* d, char* name, int32_t size);
    int32_t (*input_count)(kord_driver* d);
    int32_t (*input)(kord_driver* d, int32_t index, kord_input* info); /* 0: done */
    void (*buffer_sizes)(kord_driver* d, kord_buffer_sizes* sizes);
    double (*rate)(kord_driver* d);
    int32_t (*can_rate)(kord_driver* d, double rate); /* 0: the driver can run at it */
    int32_t (*set_rate)(kord_driver* d, double rate); /* 0: done */
    int32_t (*latency)(kord_driver* d);               /* input latency in frames */
    /* Starts periods of `frames` (one of buffer_sizes); 0: running. */
    int32_t (*start)(kord_driver* d, int32_t frames);
    void (*stop)(kord_driver* d); /* returns when no period call runs or follows */
    /* Requests of one driver for tests and tools; -1 for one it does not know. */
    int32_t (*control)(kord_driver* d, int32_t request, void* arg);
} kord_driver_ops;

typedef const kord_driver_ops* (*kord_driver_entry_fn)(void);

#ifdef __cplusplus
}
#endif

#endif
