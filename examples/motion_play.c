/* motion_play: a C program on libkinovex-motion. It loads a motion file, lists its sequences and
 * plays one on the controller, printing each step as it starts; Ctrl-C stops it between frames.
 *
 *   motion_play FILE [SEQUENCE]            over USB
 *   motion_play --serial PORT FILE [SEQ]   over the serial port with index PORT (0 is COM1)
 *
 * Build it against an installed Kinovex with pkg-config
 *   cc -std=c99 motion_play.c $(pkg-config --cflags --libs kinovex-motion kinovex)
 * or with CMake: find_package(KinovexMotion) and link Kinovex::kinovex-motion and
 * Kinovex::kinovexWin (the program selects the transport through libkinovexWin). */
#include <KinovexLib.h>
#include <kinovex_motion.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Set by Ctrl-C; the play reads it between frames. */
static volatile int stop_requested = 0;

static void on_interrupt(int signal_number) {
    (void)signal_number;
    stop_requested = 1;
}

/* Prints a line when a new step starts. */
static void on_frame(void* context, const kinovex_motion_frame_info* info) {
    unsigned* last_step = (unsigned*)context;
    if (info->step != *last_step) {
        *last_step = info->step;
        printf("  loop %u, step %u (frame %u)\n", info->loop, info->step, info->frame);
        fflush(stdout);
    }
}

int main(int argc, char** argv) {
    int serial = 0;
    unsigned port = 0;
    int first = 1;
    const char* path;
    const char* name;
    kinovex_motion* motion = NULL;
    kinovex_motion_options* options = NULL;
    kinovex_motion_outcome* outcome = NULL;
    kinovex_motion_error* error = NULL;
    unsigned last_step = 0;
    size_t i;
    int status;

    if (argc >= 3 && strcmp(argv[1], "--serial") == 0) {
        serial = 1;
        port = (unsigned)strtoul(argv[2], NULL, 10);
        first = 3;
    }
    if (argc - first < 1 || argc - first > 2 || port > 15) {
        fprintf(stderr, "usage: %s [--serial PORT] FILE [SEQUENCE]\n", argv[0]);
        return 2;
    }
    path = argv[first];
    name = argc - first == 2 ? argv[first + 1] : NULL;

    printf("libkinovex-motion %s\n", kinovex_motion_version());
    status = kinovex_motion_load(path, &motion, &error);
    if (status != KINOVEX_MOTION_OK) {
        fprintf(stderr, "motion_play: %s\n", kinovex_motion_error_message(error));
        kinovex_motion_error_free(error);
        return 1;
    }
    printf("%s: %u servos, %u sequence%s\n", path, kinovex_motion_servos(motion),
           (unsigned)kinovex_motion_sequence_count(motion),
           kinovex_motion_sequence_count(motion) == 1 ? "" : "s");
    for (i = 0; i < kinovex_motion_sequence_count(motion); ++i) {
        const unsigned loop = kinovex_motion_sequence_loop(motion, i);
        printf("  sequence \"%s\": %u steps, ", kinovex_motion_sequence_name(motion, i),
               (unsigned)kinovex_motion_step_count(motion, i));
        if (loop == 0) {
            printf("until stopped\n");
        } else {
            printf("%ux\n", loop);
        }
    }

    /* The transport is libkinovexWin's; the options say which, for the frame rate. */
    options = kinovex_motion_options_new();
    outcome = kinovex_motion_outcome_new();
    if (options == NULL || outcome == NULL) {
        fprintf(stderr, "motion_play: out of memory\n");
        return 1;
    }
    if (serial) {
        setUART((uint8_t)port);
        kinovex_motion_options_set_transport(options, KINOVEX_MOTION_SERIAL);
    } else {
        setUSB();
    }
    signal(SIGINT, on_interrupt);
    kinovex_motion_options_set_stop_flag(options, &stop_requested);
    kinovex_motion_options_set_progress(options, on_frame, &last_step);

    printf("playing %s%s%s\n", name != NULL ? "\"" : "the only sequence", name != NULL ? name : "",
           name != NULL ? "\"" : "");
    /* A null device: the controller through libkinovexWin. */
    status = kinovex_motion_play_sequence(motion, name, NULL, options, outcome, &error);
    if (status == KINOVEX_MOTION_OK || status == KINOVEX_MOTION_STOPPED) {
        printf("%s: %u frames, %s, largest lateness %.2f ms\n",
               status == KINOVEX_MOTION_OK ? "done" : "stopped",
               kinovex_motion_outcome_frames(outcome), kinovex_motion_outcome_where(outcome),
               (double)kinovex_motion_outcome_largest_lateness_ns(outcome) / 1e6);
    } else {
        fprintf(stderr, "motion_play: %s\n", kinovex_motion_error_message(error));
    }
    kinovex_motion_error_free(error);
    kinovex_motion_outcome_free(outcome);
    kinovex_motion_options_free(options);
    kinovex_motion_free(motion);
    return status == KINOVEX_MOTION_OK ? 0 : status == KINOVEX_MOTION_STOPPED ? 3 : 1;
}
