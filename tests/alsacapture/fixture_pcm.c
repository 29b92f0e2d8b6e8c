/* A capture PCM for the loop's tests, loaded by ALSA as an external plugin:
 * it produces silence, one period each time its timer fires, and turns
 * faulty once, after `after` periods, as its configuration says:
 *
 *   pcm.overrun { type kordtest fault "overrun" after 3 }
 *
 * fault: "none", "overrun" (the buffer overflowed), "suspend" (the system
 * suspended; resuming works), "gone" (the device was unplugged) or "never"
 * (the timer never fires: nothing ever comes). It offers S16_LE and S32_LE,
 * 1 to 8 channels, 8000 to 96000 Hz. */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <unistd.h>

enum fault { FAULT_NONE, FAULT_OVERRUN, FAULT_SUSPEND, FAULT_GONE, FAULT_NEVER };

struct fixture {
    snd_pcm_ioplug_t io;
    int timer;
    enum fault fault;
    long after;
    long periods; /* periods produced since open */
    int faulted;
    snd_pcm_uframes_t ptr;
};

static int fixture_start(snd_pcm_ioplug_t* io) {
    struct fixture* f = io->private_data;
    if (f->fault == FAULT_NEVER) return 0;
    const long ns = (long)(1000000000.0 * (double)io->period_size / io->rate);
    struct itimerspec t = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
    return timerfd_settime(f->timer, 0, &t, NULL) < 0 ? -errno : 0;
}

static int fixture_stop(snd_pcm_ioplug_t* io) {
    struct fixture* f = io->private_data;
    struct itimerspec off;
    memset(&off, 0, sizeof off);
    timerfd_settime(f->timer, 0, &off, NULL);
    return 0;
}

static int fixture_prepare(snd_pcm_ioplug_t* io) {
    struct fixture* f = io->private_data;
    f->ptr = 0;
    return 0;
}

static snd_pcm_sframes_t fixture_pointer(snd_pcm_ioplug_t* io) {
    struct fixture* f = io->private_data;
    return (snd_pcm_sframes_t)(f->ptr % io->buffer_size);
}

static snd_pcm_sframes_t fixture_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                          snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    snd_pcm_areas_silence(areas, offset, io->channels, size, io->format);
    return (snd_pcm_sframes_t)size;
}

static int fixture_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds,
                           unsigned short* revents) {
    struct fixture* f = io->private_data;
    uint64_t ticks = 0;
    *revents = 0;
    if (nfds < 1 || !(pfd[0].revents & POLLIN) || read(f->timer, &ticks, sizeof ticks) != sizeof ticks)
        return 0;
    for (uint64_t i = 0; i < ticks; ++i) {
        f->ptr += io->period_size;
        if (++f->periods == f->after && !f->faulted && f->fault != FAULT_NONE) {
            f->faulted = 1;
            if (f->fault == FAULT_OVERRUN) snd_pcm_ioplug_set_state(io, SND_PCM_STATE_XRUN);
            if (f->fault == FAULT_SUSPEND) snd_pcm_ioplug_set_state(io, SND_PCM_STATE_SUSPENDED);
            if (f->fault == FAULT_GONE) {
                snd_pcm_ioplug_set_state(io, SND_PCM_STATE_DISCONNECTED);
                *revents = POLLERR | POLLHUP;
                return 0;
            }
        }
    }
    *revents = POLLIN;
    return 0;
}

static int fixture_resume(snd_pcm_ioplug_t* io) {
    snd_pcm_ioplug_set_state(io, SND_PCM_STATE_RUNNING);
    return 0;
}

static int fixture_close(snd_pcm_ioplug_t* io) {
    struct fixture* f = io->private_data;
    close(f->timer);
    free(f);
    return 0;
}

static const snd_pcm_ioplug_callback_t fixture_callbacks = {
    .start = fixture_start,
    .stop = fixture_stop,
    .pointer = fixture_pointer,
    .transfer = fixture_transfer,
    .close = fixture_close,
    .prepare = fixture_prepare,
    .resume = fixture_resume,
    .poll_revents = fixture_revents,
};

SND_PCM_PLUGIN_DEFINE_FUNC(kordtest) {
    (void)root;
    enum fault fault = FAULT_NONE;
    long after = 0;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(n, &id) < 0) continue;
        if (strcmp(id, "fault") == 0) {
            const char* v = "";
            snd_config_get_string(n, &v);
            fault = strcmp(v, "overrun") == 0   ? FAULT_OVERRUN
                    : strcmp(v, "suspend") == 0 ? FAULT_SUSPEND
                    : strcmp(v, "gone") == 0    ? FAULT_GONE
                    : strcmp(v, "never") == 0   ? FAULT_NEVER
                                                : FAULT_NONE;
        } else if (strcmp(id, "after") == 0) {
            snd_config_get_integer(n, &after);
        }
    }
    if (stream != SND_PCM_STREAM_CAPTURE) return -EINVAL;
    struct fixture* f = calloc(1, sizeof *f);
    if (!f) return -ENOMEM;
    f->fault = fault;
    f->after = after;
    f->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    f->io.version = SND_PCM_IOPLUG_VERSION;
    f->io.name = "KORD test capture";
    f->io.callback = &fixture_callbacks;
    f->io.private_data = f;
    f->io.poll_fd = f->timer;
    f->io.poll_events = POLLIN;
    int err = snd_pcm_ioplug_create(&f->io, name, stream, mode);
    if (err < 0) {
        close(f->timer);
        free(f);
        return err;
    }
    static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned int formats[] = {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S32_LE};
    if ((err = snd_pcm_ioplug_set_param_list(&f->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(&f->io, SND_PCM_IOPLUG_HW_FORMAT, 2, formats)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&f->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 8)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&f->io, SND_PCM_IOPLUG_HW_RATE, 8000, 96000)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&f->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&f->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0) {
        snd_pcm_ioplug_delete(&f->io);
        return err;
    }
    *pcmp = f->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(kordtest);
