/* libkinovex-motion from C, as a program in another language sees it: the shared tables through
 * the C interface (every refused file with its message and place, every planned frame of the
 * vectors), a play on a scripted device of the caller's own with its stops, progress and
 * failures, and a motion changed, written and read back without the caller writing JSON.
 * Built as C99 with every warning an error: the header is C. */
#include "kinovex_motion.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* One file that kinovex_motion_parse must refuse. The row gives either the exact message or, for
   bad JSON, just the line where the syntax breaks. */
struct refused_row {
    const char* name;
    const char* text;
    /* Handed to the parser as it is, where vector_sequences uses strlen; so the text of a row may
       hold a zero byte without being cut there. */
    size_t length;
    const char* message; /* "" for JSON syntax: parsers word it differently */
    /* Above 0 for a JSON syntax error: the place must then begin with "line N, column " and the
       message is not compared with the table. */
    int syntax_line;
};

/* One planned move: the whole frame before and after it, the options it is planned with, and where
   its expected frames lie in the shared arrays. */
struct move_row {
    const char* name;
    unsigned servos;
    /* Both arrays hold a byte per servo, of which the first servos entries count; 16 is also the
       size of the lists that vector_moves fills from them. */
    unsigned char start[16];
    unsigned char target[16];
    unsigned duration_ms;
    const char* easing;
    double rate;
    long long period_ns;
    /* first indexes frame_times, while angles is a byte offset into frame_angles, where each frame
       takes servos bytes. With servos 2 and angles 10, the third frame (k = 2) begins at byte 10 +
       2 * 2 = 14. */
    int first, count, angles;
};

/* One planned sequence: file is the whole text of a motion file and sequence the name planned in
   it. first, count and angles work as in move_row, and first indexes frame_speeds as well. */
struct sequence_row {
    const char* name;
    const char* file;
    const char* sequence;
    unsigned servos;
    unsigned char start[16];
    double rate;
    long loop;
    int first, count, angles;
};

#include "c_tables.h"

/* Raised by CHECK and read once at the end of main, so one run reports the failures of all the
   tests instead of ending at the first. */
static int failures = 0;

/* Needs a message after the condition, since the variable arguments stand alone as the format of
   the second fprintf. They are evaluated only when the condition fails, so a call with an effect
   belongs in the condition or before the CHECK. The test goes on after a failure, and the do-while
   makes the macro one statement. */
#define CHECK(condition, ...)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            ++failures;                                                                            \
            fprintf(stderr, "%s:%d: %s: ", __FILE__, __LINE__, #condition);                        \
            fprintf(stderr, __VA_ARGS__);                                                          \
            fputc('\n', stderr);                                                                   \
        }                                                                                          \
    } while (0)

/* Right only for a true array: given a pointer, or an array parameter, sizeof would measure the
   pointer. */
#define COUNT(array) (sizeof(array) / sizeof((array)[0]))

/* NULL equals nothing here, not even another NULL, so a string the library did not give turns up
   as a failed check and not as a crash in strcmp. */
static int same(const char* a, const char* b) {
    return a != NULL && b != NULL && strcmp(a, b) == 0;
}

/* A NULL text is a plain mismatch, but lead must be a real string. */
static int starts(const char* text, const char* lead) {
    return text != NULL && strncmp(text, lead, strlen(lead)) == 0;
}

/* The lengths are compared first, because otherwise a text shorter than the tail would make the
   pointer sum start before the text: "of 5" has 4 characters, " of 10" has 6. */
static int ends(const char* text, const char* tail) {
    return text != NULL && strlen(text) >= strlen(tail) &&
           strcmp(text + strlen(text) - strlen(tail), tail) == 0;
}

/* --- the shared tables ------------------------------------------------------------------------ */

static void refused_files(void) {
    size_t i;
    for (i = 0; i < COUNT(refused_rows); ++i) {
        const struct refused_row* row = &refused_rows[i];
        /* Preset to NULL so that the check after the parse can tell that a refusal left no motion
           behind. */
        kinovex_motion* motion = NULL;
        kinovex_motion_error* error = NULL;
        const int status = kinovex_motion_parse(row->text, row->length, &motion, &error);
        /* These three strings are read from the error object, so it is freed only after the last
           check that prints them. */
        const char* message = kinovex_motion_error_message(error);
        const char* where = kinovex_motion_error_where(error);
        const char* text = kinovex_motion_error_text(error);
        CHECK(status == KINOVEX_MOTION_REFUSED && motion == NULL && error != NULL, "%s: status %d",
              row->name, status);
        CHECK(kinovex_motion_error_status(error) == KINOVEX_MOTION_REFUSED, "%s", row->name);
        if (row->syntax_line > 0) {
            /* 64 bytes hold the fixed words and the longest int. */
            char lead[64];
            sprintf(lead, "line %d, column ", row->syntax_line);
            CHECK(strncmp(where, lead, strlen(lead)) == 0, "%s: where \"%s\"", row->name, where);
        } else {
            CHECK(same(message, row->message), "%s: \"%s\", not \"%s\"", row->name, message,
                  row->message);
        }
        /* The place and the fault apart make up the message. */
        {
            /* snprintf cuts at 1023 characters, so a longer message in the table would fail the
               comparison instead of overrunning the buffer. */
            char joined[1024];
            if (where[0] != '\0') {
                snprintf(joined, sizeof joined, "%s: %s", where, text);
            } else {
                snprintf(joined, sizeof joined, "%s", text);
            }
            CHECK(same(joined, message), "%s: \"%s\" and \"%s\" make \"%s\"", row->name, where,
                  text, message);
        }
        CHECK(same(kinovex_motion_error_path(error), ""), "%s", row->name);
        kinovex_motion_error_free(error);
    }
}

/* Each frame of frames against the table's, from frame first on. */
static void check_frames(const char* name, const kinovex_motion_frames* frames, unsigned servos,
                         int first, int count, int angles, int check_speed) {
    /* Shared by the moves and the sequences. The count is checked first, but a wrong count does
       not end the function, so the loop below has to cope with too few frames. */
    int k;
    CHECK(kinovex_motion_frames_count(frames) == (size_t)count, "%s: %u frames, not %d", name,
          (unsigned)kinovex_motion_frames_count(frames), count);
    CHECK(kinovex_motion_frames_servos(frames) == servos, "%s", name);
    /* Bound by both counts: when the plan is shorter than the table, the frames they share are
       still compared and no frame past the plan's end is asked for. */
    for (k = 0; k < count && (size_t)k < kinovex_motion_frames_count(frames); ++k) {
        const unsigned char* got = kinovex_motion_frame_angles(frames, (size_t)k);
        /* Times are compared to the exact nanosecond, with no tolerance, so a change in how the
           planner rounds shows up here. */
        CHECK(kinovex_motion_frame_time_ns(frames, (size_t)k) == frame_times[first + k],
              "%s: frame %d at %lld, not %lld", name, k + 1,
              (long long)kinovex_motion_frame_time_ns(frames, (size_t)k), frame_times[first + k]);
        /* The NULL test comes before memcmp, which would read through the pointer. Frame k of the
           table begins k * servos bytes after the row's offset. */
        CHECK(got != NULL && memcmp(got, &frame_angles[angles + k * (int)servos], servos) == 0,
              "%s: the angles of frame %d", name, k + 1);
        /* Set for sequences and clear for moves, whose speeds are not compared. */
        if (check_speed) {
            CHECK(kinovex_motion_frame_speed(frames, (size_t)k) == frame_speeds[first + k],
                  "%s: the speed of frame %d", name, k + 1);
        }
    }
    /* Frames are indexed from 0, so count is the first index past the end. Such an index must be
       answered with NULL and -1, not with the last frame. */
    CHECK(kinovex_motion_frame_angles(frames, (size_t)count) == NULL, "%s", name);
    CHECK(kinovex_motion_frame_time_ns(frames, (size_t)count) == -1, "%s", name);
}

/* Turns each row's pair of whole frames into the call a program would make: the servos to move,
   their angles and the options. The plan is then compared with the table frame by frame. */
static void vector_moves(void) {
    size_t i;
    for (i = 0; i < COUNT(move_rows); ++i) {
        const struct move_row* row = &move_rows[i];
        unsigned servos[16], angles[16];
        size_t n = 0, s;
        kinovex_motion_options* options = kinovex_motion_options_new();
        kinovex_motion_frames* frames = NULL;
        kinovex_motion_error* error = NULL;
        int status;
        /* Names only the servos that change. With start {10, 20, 30} and target {10, 25, 30}, n is
           1, servos {1} and angles {25}; the planner must then keep servos 0 and 2 at their start
           in every frame, since check_frames compares whole frames. */
        for (s = 0; s < row->servos; ++s) {
            if (row->target[s] != row->start[s]) {
                servos[n] = (unsigned)s;
                /* n is raised in this second assignment, so both arrays are filled at the same
                   index. */
                angles[n++] = row->target[s];
            }
        }
        CHECK(kinovex_motion_options_set_rate(options, row->rate) == KINOVEX_MOTION_OK, "%s",
              row->name);
        CHECK(kinovex_motion_options_set_duration_ms(options, row->duration_ms) ==
                  KINOVEX_MOTION_OK,
              "%s", row->name);
        CHECK(kinovex_motion_options_set_easing(
                  options, kinovex_motion_easing_from_name(row->easing)) == KINOVEX_MOTION_OK,
              "%s", row->name);
        status = kinovex_motion_plan_move(row->start, row->servos, servos, angles, n, options,
                                          &frames, &error);
        CHECK(status == KINOVEX_MOTION_OK, "%s: %s", row->name,
              kinovex_motion_error_message(error));
        check_frames(row->name, frames, row->servos, row->first, row->count, row->angles, 0);
        kinovex_motion_frames_free(frames);
        kinovex_motion_error_free(error);
        kinovex_motion_options_free(options);
    }
}

/* Parses a whole file per row and plans one of its sequences from the given start. The last
   argument to check_frames is 1, so the speeds are compared too. */
static void vector_sequences(void) {
    size_t i;
    for (i = 0; i < COUNT(sequence_rows); ++i) {
        const struct sequence_row* row = &sequence_rows[i];
        kinovex_motion* motion = NULL;
        kinovex_motion_options* options = kinovex_motion_options_new();
        kinovex_motion_frames* frames = NULL;
        kinovex_motion_error* error = NULL;
        int status = kinovex_motion_parse(row->file, strlen(row->file), &motion, &error);
        CHECK(status == KINOVEX_MOTION_OK, "%s: %s", row->name,
              kinovex_motion_error_message(error));
        /* The same pointer receives the result of the plan below, so the parse's error is released
           before it is overwritten. */
        kinovex_motion_error_free(error);
        kinovex_motion_options_set_rate(options, row->rate);
        kinovex_motion_options_set_loop(options, row->loop);
        status = kinovex_motion_plan_sequence(motion, row->sequence, row->start, row->servos,
                                              options, &frames, &error);
        CHECK(status == KINOVEX_MOTION_OK, "%s: %s", row->name,
              kinovex_motion_error_message(error));
        check_frames(row->name, frames, row->servos, row->first, row->count, row->angles, 1);
        kinovex_motion_frames_free(frames);
        kinovex_motion_error_free(error);
        kinovex_motion_options_free(options);
        kinovex_motion_free(motion);
    }
}

/* --- a device of the caller's own ------------------------------------------------------------- */

struct scripted {
    /* What scripted_get answers, and what a successful scripted_set replaces; a test writes the
       starting angles here before a play. */
    unsigned char targets[8];
    /* Calls are counted, including those that answer with a failure. */
    unsigned reads, writes;
    int fail_write; /* the write that fails (from 1), 0 for none */
    int fail_code;  /* what it returns */
    int fail_read;  /* the read's code */
    /* Servo, min and max of the first eight limit writes, in the order they came. */
    unsigned limits[8][3];
    unsigned limit_writes;
    /* Holds the first 64 writes only; later ones are still counted in writes and still change
       targets. */
    unsigned char frames[64][8]; /* the angles of each write */
    unsigned char speeds[64][8];
    /* With 0, as after a memset, the first question is already answered with 1. */
    unsigned rest_after; /* at_rest answers 1 from this question on (from 1) */
    unsigned rest_questions;
    unsigned min[8], max[8]; /* what get_limits reads; max 0 stands for 254 */
    unsigned limit_reads;
};

/* The return value says whether the question could be put, the out parameter holds the answer.
   With rest_after 3 the answers are 0, 0, 1, and then 1 for good. */
static int scripted_at_rest(void* context, int* at_rest) {
    struct scripted* d = (struct scripted*)context;
    *at_rest = ++d->rest_questions >= d->rest_after;
    return 0;
}

/* A zeroed device answers 0 to 254 for every servo, so a test has to set min or max to make a
   limit bite. */
static int scripted_get_limits(void* context, unsigned servo, unsigned* min, unsigned* max) {
    struct scripted* d = (struct scripted*)context;
    ++d->limit_reads;
    *min = servo < 8 ? d->min[servo] : 0;
    *max = servo < 8 && d->max[servo] != 0 ? d->max[servo] : 254;
    return 0;
}

/* The read is counted before the scripted failure, and a failing read leaves both arrays as they
   were. The speed is 254 for every servo whatever was last written; the restore checks below look
   for that value. */
static int scripted_get(void* context, unsigned char* angles, unsigned char* speeds,
                        unsigned count) {
    struct scripted* d = (struct scripted*)context;
    unsigned i;
    ++d->reads;
    if (d->fail_read != 0) {
        return d->fail_read;
    }
    for (i = 0; i < count; ++i) {
        angles[i] = i < 8 ? d->targets[i] : 0;
        speeds[i] = 254;
    }
    return 0;
}

/* Counts the write, then fails or records it. A failing write is counted but leaves frames, speeds
   and targets alone, as a command that did not arrive would. */
static int scripted_set(void* context, const unsigned char* angles, const unsigned char* speeds,
                        unsigned count) {
    struct scripted* d = (struct scripted*)context;
    ++d->writes;
    /* writes is at least 1 here, so a fail_write of 0 never matches. */
    if ((int)d->writes == d->fail_write) {
        return d->fail_code;
    }
    /* Write n is stored at index n - 1. The bound matters because apply_and_capture sends 101
       writes, more than the arrays hold. */
    if (d->writes <= 64) {
        memcpy(d->frames[d->writes - 1], angles, count < 8 ? count : 8);
        memcpy(d->speeds[d->writes - 1], speeds, count < 8 ? count : 8);
    }
    /* Outside the bound above, so the final position can be checked after any number of writes. */
    memcpy(d->targets, angles, count < 8 ? count : 8);
    return 0;
}

/* The count is raised after the row is stored, so it serves as the index of the next free row;
   past eight it goes on counting without storing. */
static int scripted_limits(void* context, unsigned servo, unsigned min, unsigned max) {
    struct scripted* d = (struct scripted*)context;
    if (d->limit_writes < 8) {
        d->limits[d->limit_writes][0] = servo;
        d->limits[d->limit_writes][1] = min;
        d->limits[d->limit_writes][2] = max;
    }
    ++d->limit_writes;
    return 0;
}

/* The device keeps the address of d, which must outlive it. That is why the tests can clear d with
   memset between plays and go on using the same device. */
static kinovex_motion_device device_of(struct scripted* d) {
    kinovex_motion_device device;
    /* Leaves the callbacks not set here NULL, among them at_rest and get_limits, which
       ends_at_rest_within_the_limits fills in itself. */
    memset(&device, 0, sizeof device);
    device.size = sizeof device;
    device.context = d;
    device.get_servos = scripted_get;
    device.set_servos = scripted_set;
    device.set_limits = scripted_limits;
    return device;
}

/* What on_frame saw during a play. It must be zeroed before use; the three arrays keep the first
   64 calls. */
struct progress_log {
    unsigned calls;
    unsigned frames[64];
    unsigned steps[64];
    unsigned char first_angle[64];
    /* Starts at 0 and is replaced only by something lower, so it ends below 0 exactly when a frame
       was reported early. */
    int64_t lateness_min;
    unsigned stop_after; /* sets *stop once a frame of this number or later is out */
    volatile int* stop;
    unsigned sent_at_stop; /* the frames sent when it did */
};

/* Runs inside the play, after a frame is out. It records the report and can raise the stop flag
   itself, which lets a test stop a play at a known point without a second thread. */
static void on_frame(void* context, const kinovex_motion_frame_info* info) {
    struct progress_log* log = (struct progress_log*)context;
    if (log->calls < 64) {
        log->frames[log->calls] = info->frame;
        log->steps[log->calls] = info->step;
        log->first_angle[log->calls] = info->angles[0];
    }
    if (info->lateness_ns < log->lateness_min) {
        log->lateness_min = info->lateness_ns;
    }
    ++log->calls;
    /* At or after: on a loaded machine a late frame 4 is replaced by the one then due. */
    if (log->stop != NULL && !*log->stop && info->frame >= log->stop_after) {
        *log->stop = 1;
        /* calls was raised just above, so this count includes the frame being reported. The test
           of *log->stop keeps a later call from overwriting it. */
        log->sent_at_stop = log->calls;
    }
}

/* A motion for the plays: two servos, a pose, a two-step sequence and limits. */
static const char kPlayFile[] =
    "{\"format\": \"kinovex-motion\", \"version\": 1, \"servos\": 2, \"speed\": 100,\n"
    " \"limits\": {\"1\": {\"min\": 10, \"max\": 240}, \"0\": {\"min\": 0, \"max\": 200}},\n"
    " \"home\": \"rest\",\n"
    " \"poses\": {\"rest\": {\"0\": 100, \"1\": 100}, \"up\": {\"0\": 200}},\n"
    " \"sequences\": {\"nod\": {\"steps\": [{\"pose\": \"up\", \"in_ms\": 5},\n"
    "                                 {\"angles\": {\"1\": 20}, \"in_ms\": 3, \"speed\": 7}]}}}";

/* Gives a new motion that the caller must free. The file lists the limits of servo 1 before those
   of servo 0, so a test can tell file order from number order, and the pose "up" leaves servo 1
   alone. */
static kinovex_motion* play_motion(void) {
    kinovex_motion* motion = NULL;
    const int status = kinovex_motion_parse(kPlayFile, strlen(kPlayFile), &motion, NULL);
    CHECK(status == KINOVEX_MOTION_OK, "the play file");
    return motion;
}

/* A chain of plays over one device, one options object and one outcome. d is cleared between most
   of them, but the options carry over: the rate of 1000 holds to the end, and the 10 ms set midway
   applies to every play after it. */
static void plays_on_a_device_of_its_own(void) {
    kinovex_motion* motion = play_motion();
    kinovex_motion_options* options = kinovex_motion_options_new();
    kinovex_motion_outcome* outcome = kinovex_motion_outcome_new();
    kinovex_motion_frames* frames = NULL;
    kinovex_motion_error* error = NULL;
    struct scripted d;
    struct progress_log log;
    kinovex_motion_device device;
    unsigned k;
    int status;

    memset(&d, 0, sizeof d);
    memset(&log, 0, sizeof log);
    /* The angles the play will read as its start; the plan made for comparison below must begin
       from the same two. */
    d.targets[0] = 50;
    d.targets[1] = 60;
    device = device_of(&d);
    /* 1000 frames a second is one frame per millisecond, so a step of 5 ms has 5 frames and one of
       3 ms has 3. */
    kinovex_motion_options_set_rate(options, 1000);
    kinovex_motion_options_set_progress(options, on_frame, &log);

    /* The sequence sends what its plan says, from what was read, with one read in all. */
    status = kinovex_motion_play_sequence(motion, NULL, &device, options, outcome, &error);
    CHECK(status == KINOVEX_MOTION_OK, "%s", kinovex_motion_error_message(error));
    {
        const unsigned char start[2] = {50, 60};
        /* The play above was given no name, and this plan asks for "nod", the one sequence in the
           file. The frames can match only if the play chose it by itself. */
        CHECK(kinovex_motion_plan_sequence(motion, "nod", start, 2, options, &frames, NULL) ==
                  KINOVEX_MOTION_OK,
              "the plan");
    }
    /* The second step starts where the first one ended, not from a second read. */
    CHECK(d.reads == 1, "%u reads", d.reads);
    /* A frame that is late is replaced by the latest one due, so a loaded machine may skip some:
     * every frame sent is the plan's next one or a later one, with its speed for the servo its
     * step moves (the other keeps its own), the last is the plan's last, and progress reports
     * each frame sent with the step the plan puts it in. Then one more write gives back the
     * speeds read (254) with the last targets. */
    {
        /* 5 frames for the first step and 3 for the second, 8 in all. */
        const size_t planned = kinovex_motion_frames_count(frames);
        /* The last write is the restore of the speeds, which is no frame of the plan. */
        const unsigned sent = d.writes - 1;
        /* The next plan frame that may match. It only moves forward, so frames sent out of order
           or twice find no match. */
        size_t at = 0;
        size_t matched[64];
        CHECK(planned == 8 && d.writes >= 3 && sent <= planned, "%u writes of %u planned", d.writes,
              (unsigned)planned);
        /* Finds each sent frame in the plan. If plan frames 1, 2 and 4 were sent, matched becomes
           0, 1, 3: the third search passes index 2, which differs, and leaves at on 4. */
        for (k = 0; k < sent && k < 64; ++k) {
            /* at is tested first because past the end the angles are NULL, which memcmp must not
               get. Step minus 1 serves as the servo's index only because in this file step 1 moves
               servo 0 and step 2 moves servo 1. */
            while (at < planned &&
                   (memcmp(d.frames[k], kinovex_motion_frame_angles(frames, at), 2) != 0 ||
                    d.speeds[k][kinovex_motion_frame_step(frames, at) - 1] !=
                        kinovex_motion_frame_speed(frames, at))) {
                ++at;
            }
            CHECK(at < planned, "frame %u sent is none of the plan's next frames", k + 1);
            /* After a failed search the last index is stored, so the later look-ups in the plan
               stay in range. On a match at moves past the frame just used. */
            matched[k] = at < planned ? at++ : planned - 1;
        }
        /* Late frames may be skipped, but the last one must go out, or the servos would not reach
           the end of the sequence. The test of sent keeps the index from going below 0. */
        CHECK(sent > 0 && matched[sent - 1] == planned - 1, "the plan's last frame");
        /* Step 1 gives no speed of its own and takes the file's 100; step 2 gives 7. */
        CHECK(d.speeds[0][0] == 100 && d.speeds[sent - 1][1] == 7,
              "the file's speed, then the step's");
        /* A servo the step leaves alone keeps its speed: the one read, then the one sent. */
        CHECK(d.speeds[0][1] == 254 && d.speeds[sent - 1][0] == 100, "untouched servos' speeds");
        /* Frames are stored from index 0, so index sent is the write after the last frame. It must
           repeat the angles, so that giving back the speeds moves nothing. */
        CHECK(memcmp(d.frames[sent], d.frames[sent - 1], 2) == 0 && d.speeds[sent][0] == 254 &&
                  d.speeds[sent][1] == 254,
              "the restore");
        /* The outcome counts frames of the motion, so the restoring write is left out. */
        CHECK(kinovex_motion_outcome_frames(outcome) == sent &&
                  !kinovex_motion_outcome_stopped(outcome),
              "outcome");
        /* The frame is numbered within its step: the eighth frame of the plan is frame 3 of 3 in
           step 2. */
        CHECK(same(kinovex_motion_outcome_where(outcome),
                   "sequence \"nod\", loop 1 of 1, step 2 of 2 (angles), frame 3 of 3"),
              "%s", kinovex_motion_outcome_where(outcome));
        CHECK(kinovex_motion_outcome_largest_lateness_ns(outcome) >= 0, "lateness");
        /* One call for each frame, and none for the restore. */
        CHECK(log.calls == sent, "%u progress calls", log.calls);
        for (k = 0; k < log.calls && k < sent; ++k) {
            /* The number reported is checked against the count of frames sent, the step against
               the plan frame found for it above. */
            CHECK(log.frames[k] == k + 1 &&
                      log.steps[k] == kinovex_motion_frame_step(frames, matched[k]),
                  "progress %u: frame %u, step %u", k, log.frames[k], log.steps[k]);
            CHECK(log.first_angle[k] == d.frames[k][0], "progress %u's angles", k);
        }
        CHECK(log.lateness_min >= 0, "negative lateness");
    }
    kinovex_motion_frames_free(frames);
    kinovex_motion_error_free(error);

    /* A device failure: nothing after it, the frame that failed named, the caller's code kept. */
    memset(&d, 0, sizeof d);
    /* Not reached by the first play, which ends after one write. The same script is set again
       below for a play long enough to meet it. */
    d.fail_write = 3;
    d.fail_code = 3;
    /* Without the callback the plays below leave log as it stands. */
    kinovex_motion_options_set_progress(options, NULL, NULL);
    status = kinovex_motion_play_pose(motion, "up", &device, options, outcome, &error);
    CHECK(status == KINOVEX_MOTION_OK, "a pose of 0 ms is one frame: %s",
          kinovex_motion_error_message(error));
    CHECK(d.writes == 1 && d.frames[0][0] == 200, "pose in one frame");
    kinovex_motion_error_free(error);
    memset(&d, 0, sizeof d);
    d.fail_write = 3;
    d.fail_code = 3;
    /* 10 ms at 1000 frames a second makes the 10 frames named in the places below. */
    kinovex_motion_options_set_duration_ms(options, 10);
    status = kinovex_motion_play_pose(motion, "up", &device, options, outcome, &error);
    CHECK(status == KINOVEX_MOTION_DEVICE_FAILED, "status %d", status);
    /* No restore is tried after a failed write, so the count stays at the write that failed. */
    CHECK(d.writes == 3, "%u writes after a failure", d.writes);
    /* The frame that failed is the third sent: frame 3 of the plan, or a later one when frames
     * were skipped on a loaded machine. */
    CHECK(starts(kinovex_motion_error_where(error), "the move (pose \"up\"), frame ") &&
              ends(kinovex_motion_error_where(error), " of 10"),
          "%s", kinovex_motion_error_where(error));
    /* The message adds the name the servo library gives the code: 3 is SERVO_ERR_WRITE in its
       public header. */
    CHECK(starts(kinovex_motion_error_message(error),
                 "device failure in the move (pose \"up\"), frame ") &&
              ends(kinovex_motion_error_message(error),
                   " of 10: setServos returned 3 SERVO_ERR_WRITE (the command was not delivered)"),
          "%s", kinovex_motion_error_message(error));
    /* The operation carries the servo library's name, setServos, and not that of the device's
       field, set_servos. */
    CHECK(kinovex_motion_error_device_code(error) == 3 &&
              same(kinovex_motion_error_operation(error), "setServos"),
          "code");
    /* The third write was tried but not delivered, so the outcome stops at 2. */
    CHECK(kinovex_motion_outcome_frames(outcome) == 2, "frames before the failure");
    kinovex_motion_error_free(error);

    /* A code of the caller's own that no byte holds is handed back as it was. */
    memset(&d, 0, sizeof d);
    /* No result code of the servo library has this value, so the message below gives the bare
       number without a name. */
    d.fail_read = -40;
    status = kinovex_motion_play_pose(motion, "up", &device, options, outcome, &error);
    /* With the start unknown there is nothing to plan from, and so nothing is written. */
    CHECK(status == KINOVEX_MOTION_DEVICE_FAILED && d.writes == 0, "status %d", status);
    CHECK(kinovex_motion_error_device_code(error) == -40, "code %d",
          kinovex_motion_error_device_code(error));
    CHECK(same(kinovex_motion_error_message(error),
               "device failure in the move, reading the servos: getServos returned -40"),
          "%s", kinovex_motion_error_message(error));
    kinovex_motion_error_free(error);

    /* A move is checked against the frame before anything is sent. */
    memset(&d, 0, sizeof d);
    {
        /* Without a frame size set, servos 1 and 2 are accepted. Once the size is 2 the servos are
           0 and 1, so the very same call must be refused. */
        const unsigned servos[2] = {1, 2}, angles[2] = {10, 20};
        status = kinovex_motion_play_move(&device, servos, angles, 2, options, outcome, &error);
        CHECK(status == KINOVEX_MOTION_OK, "%s", kinovex_motion_error_message(error));
        kinovex_motion_error_free(error);
        kinovex_motion_options_set_servos(options, 2);
        /* Only the counters are cleared, so that reads still at 0 shows the refusal came before
           the device was asked. */
        d.reads = d.writes = 0;
        status = kinovex_motion_play_move(&device, servos, angles, 2, options, outcome, &error);
        CHECK(status == KINOVEX_MOTION_REFUSED && d.reads == 0, "status %d", status);
        CHECK(same(kinovex_motion_error_message(error), "no servo 2 of 2"), "%s",
              kinovex_motion_error_message(error));
        kinovex_motion_error_free(error);
    }
    kinovex_motion_options_free(options);
    kinovex_motion_outcome_free(outcome);
    kinovex_motion_free(motion);
}

/* Whole seconds of the calendar clock, so a difference can be off by almost one second. The bounds
   used with it, 5 s and 60 s, leave room for that. */
static double seconds(void) {
    return (double)time(NULL);
}

/* Context of stop_when_called: the calls so far and the one from which it answers yes. */
struct stop_after {
    unsigned calls, at;
};

/* Goes on answering 1 once the count is reached. With at 6, calls 1 to 5 answer 0, and the sixth
   and all later ones 1. */
static int stop_when_called(void* context) {
    struct stop_after* s = (struct stop_after*)context;
    return ++s->calls >= s->at;
}

/* Three ways a stop can arrive: by the flag during the frames, by a flag already set on entry, and
   by a callback during a hold. The steps depend on their order, since the second uses the flag
   that the first left at 1. */
static void stops_between_frames(void) {
    kinovex_motion* motion = play_motion();
    kinovex_motion_options* options = kinovex_motion_options_new();
    kinovex_motion_outcome* outcome = kinovex_motion_outcome_new();
    kinovex_motion_error* error = NULL;
    struct scripted d;
    struct progress_log log;
    kinovex_motion_device device;
    /* Volatile because on_frame changes it through a pointer while the play is reading it. */
    volatile int stop = 0;
    int status;

    memset(&d, 0, sizeof d);
    memset(&log, 0, sizeof log);
    device = device_of(&d);
    kinovex_motion_options_set_rate(options, 1000);
    kinovex_motion_options_set_duration_ms(options, 10);
    /* The options get the address of the flag, not its value, and log.stop below points to the
       same variable; so what on_frame writes is what the play sees. */
    kinovex_motion_options_set_stop_flag(options, (const volatile int*)&stop);
    kinovex_motion_options_set_progress(options, on_frame, &log);
    log.stop = &stop;
    log.stop_after = 4;

    /* The flag set after frame 4: nothing more is sent. */
    status = kinovex_motion_play_pose(motion, "up", &device, options, outcome, &error);
    /* A stop has its own status and gives no error object, so there is nothing to free here. */
    CHECK(status == KINOVEX_MOTION_STOPPED && error == NULL, "status %d", status);
    /* The frames up to the stop (four when none was late) and the restore of the speeds read. */
    CHECK(log.sent_at_stop >= 1 && log.sent_at_stop <= 4 && d.writes == log.sent_at_stop + 1 &&
              kinovex_motion_outcome_frames(outcome) == log.sent_at_stop,
          "%u writes, %u frames at the stop", d.writes, log.sent_at_stop);
    /* Index sent_at_stop is the write after the last frame. A stopped play still gives back the
       speeds, with the angles it had reached. */
    CHECK(log.sent_at_stop >= 1 && d.speeds[log.sent_at_stop][0] == 254 &&
              memcmp(d.frames[log.sent_at_stop], d.frames[log.sent_at_stop - 1], 2) == 0,
          "the restore");
    CHECK(kinovex_motion_outcome_stopped(outcome) == 1, "stopped");
    CHECK(starts(kinovex_motion_outcome_where(outcome), "the move (pose \"up\"), after frame ") &&
              ends(kinovex_motion_outcome_where(outcome), " of 10"),
          "%s", kinovex_motion_outcome_where(outcome));

    /* Already set: not even the read. */
    memset(&d, 0, sizeof d);
    /* stop is still 1 from the play above. */
    status = kinovex_motion_play_sequence(motion, "nod", &device, options, outcome, &error);
    CHECK(status == KINOVEX_MOTION_STOPPED && d.reads == 0 && d.writes == 0, "status %d", status);
    CHECK(same(kinovex_motion_outcome_where(outcome), "sequence \"nod\", before its first frame"),
          "%s", kinovex_motion_outcome_where(outcome));
    status = kinovex_motion_apply(motion, &device, options, outcome, &error);
    CHECK(status == KINOVEX_MOTION_STOPPED && d.limit_writes == 0, "apply: status %d", status);
    /* The first limit in file order belongs to servo 1, so that is the one the place names. */
    CHECK(same(kinovex_motion_outcome_where(outcome), "before the limits of servo 1"), "%s",
          kinovex_motion_outcome_where(outcome));

    /* A callback ends a long hold while it is being waited for, well before its end. */
    {
        kinovex_motion_steps* steps = kinovex_motion_steps_new();
        /* Passed as the callback's context, so it must live until the play returns. */
        struct stop_after after = {0, 6}; /* a few checks into the hold */
        double began;
        /* A move of 0 ms followed by a hold of 30 s. The stop has to come out of that hold. */
        kinovex_motion_steps_add_pose(steps, "up", 0, 30000);
        kinovex_motion_steps_add_pose(steps, "rest", 0, 0);
        CHECK(kinovex_motion_set_sequence(motion, "long", 1, steps, NULL) == KINOVEX_MOTION_OK,
              "long");
        /* Released before the play, so the motion must have taken its own copy of the steps. */
        kinovex_motion_steps_free(steps);
        /* Takes the first way of stopping fully out of use: the flag is cleared, on_frame no
           longer sets it, and the options no longer look at it. What ends the next play can then
           only be the callback. */
        stop = 0;
        log.stop = NULL;
        kinovex_motion_options_set_stop_flag(options, NULL);
        kinovex_motion_options_set_stop_callback(options, stop_when_called, &after);
        memset(&d, 0, sizeof d);
        began = seconds();
        status = kinovex_motion_play_sequence(motion, "long", &device, options, outcome, &error);
        /* The first write is the frame of "up". The second is not the pose "rest", whose first
           frame, as the place below says, had not been sent. */
        CHECK(status == KINOVEX_MOTION_STOPPED && d.writes == 2, "status %d, %u writes", status,
              d.writes);
        /* Far below the 30 s of the hold, so a play that checked for a stop only after the hold
           would fail. */
        CHECK(seconds() - began < 5, "a stop during a hold waited %.1f s", seconds() - began);
        /* During a hold the place is already that of the step to come. */
        CHECK(same(kinovex_motion_outcome_where(outcome),
                   "sequence \"long\", loop 1 of 1, step 2 of 2 (pose \"rest\"), before its first "
                   "frame"),
              "%s", kinovex_motion_outcome_where(outcome));
    }
    kinovex_motion_options_free(options);
    kinovex_motion_outcome_free(outcome);
    kinovex_motion_free(motion);
}

/* A time in nanoseconds that moves only when fake_wait is called, and the number of those calls. */
struct fake_clock {
    int64_t t;
    unsigned waits;
};

static int64_t fake_now(void* context) {
    return ((struct fake_clock*)context)->t;
}

/* Jumps straight to the deadline without sleeping. A deadline already past leaves the time alone,
   so the clock cannot run backwards. */
static void fake_wait(void* context, int64_t deadline_ns) {
    struct fake_clock* clock = (struct fake_clock*)context;
    ++clock->waits;
    if (deadline_ns > clock->t) {
        clock->t = deadline_ns;
    }
}

/* A clock of the caller's own: a 10-minute hold passes at once, on its time. */
static void plays_on_a_clock_of_its_own(void) {
    /* Two poses with a hold of 600000 ms between them, played on the fake clock and timed from
       outside with the real one. */
    kinovex_motion* motion = play_motion();
    kinovex_motion_options* options = kinovex_motion_options_new();
    kinovex_motion_outcome* outcome = kinovex_motion_outcome_new();
    kinovex_motion_steps* steps = kinovex_motion_steps_new();
    kinovex_motion_error* error = NULL;
    struct scripted d;
    kinovex_motion_device device;
    /* Begins at 1000 and not at 0, so a play that took its deadlines from zero instead of from its
       own start would end at the wrong time. */
    struct fake_clock clock = {1000, 0};
    double began;
    int status;

    memset(&d, 0, sizeof d);
    device = device_of(&d);
    /* The two functions go together: a time that cannot be waited for is refused when it is set,
       not during a play. */
    CHECK(kinovex_motion_options_set_clock(options, fake_now, NULL, &clock) ==
              KINOVEX_MOTION_BAD_ARGUMENT,
          "a clock without its wait");
    CHECK(kinovex_motion_options_set_clock(options, fake_now, fake_wait, &clock) ==
              KINOVEX_MOTION_OK,
          "set_clock");
    kinovex_motion_steps_add_pose(steps, "up", 0, 600000);
    kinovex_motion_steps_add_pose(steps, "rest", 0, 0);
    CHECK(kinovex_motion_set_sequence(motion, "long", 1, steps, NULL) == KINOVEX_MOTION_OK, "long");
    began = seconds();
    status = kinovex_motion_play_sequence(motion, "long", &device, options, outcome, &error);
    CHECK(status == KINOVEX_MOTION_OK && d.writes == 2, "status %d, %u writes", status, d.writes);
    /* 600000 ms are 600000000000 ns, beyond 32 bits, hence the cast before multiplying. The clock
       ends at 600000001000, and a single wait covers the whole hold. */
    CHECK(clock.t == 1000 + 600000 * (int64_t)1000000 && clock.waits == 1, "t %lld, %u waits",
          (long long)clock.t, clock.waits);
    /* Nothing moves this clock between a deadline and the frame due at it, so the lateness is
       exactly 0, not merely small. */
    CHECK(kinovex_motion_outcome_largest_lateness_ns(outcome) == 0, "late on a fake clock");
    CHECK(seconds() - began < 60, "a fake 600 s took %.0f s", seconds() - began);
    kinovex_motion_error_free(error);
    kinovex_motion_steps_free(steps);
    kinovex_motion_options_free(options);
    kinovex_motion_outcome_free(outcome);
    kinovex_motion_free(motion);
}

/* Apply sends the file's limits and then moves home; capture goes the other way and turns the
   device's targets into a pose. The device is cleared between the two applies, and the later
   captures follow from one another. */
static void apply_and_capture(void) {
    kinovex_motion* motion = play_motion();
    kinovex_motion_options* options = kinovex_motion_options_new();
    struct fake_clock clock = {1000, 0};
    kinovex_motion_outcome* outcome = kinovex_motion_outcome_new();
    kinovex_motion_error* error = NULL;
    struct scripted d;
    kinovex_motion_device device;
    unsigned char read[2];
    size_t pose;
    unsigned servo, angle;
    int status;

    memset(&d, 0, sizeof d);
    device = device_of(&d);
    /* Limits in file order, then home in 2000 ms (on a clock of the test's own): never in one
     * frame unless asked; then the speeds read given back. */
    kinovex_motion_options_set_clock(options, fake_now, fake_wait, &clock);
    status = kinovex_motion_apply(motion, &device, options, outcome, &error);
    CHECK(status == KINOVEX_MOTION_OK, "%s", kinovex_motion_error_message(error));
    /* Servo 1 comes first because the file lists it first. */
    CHECK(d.limit_writes == 2 && d.limits[0][0] == 1 && d.limits[0][1] == 10 &&
              d.limits[0][2] == 240 && d.limits[1][0] == 0 && d.limits[1][2] == 200,
          "limits");
    /* 100 frames in 2000 ms, one every 20 ms, and one write for the restore. From 0 to 100 in 100
       frames the first frame is at 1. The end is read from targets, as frames keeps only 64
       writes. */
    CHECK(d.writes == 101 && d.frames[0][0] == 1 && d.targets[0] == 100 && d.targets[1] == 100,
          "home: %u writes", d.writes);
    /* 1000 is the time the clock started at; what remains must be at least the 2000 ms of the
       move. */
    CHECK(clock.t - 1000 >= 2000000000LL, "home in %lld ns", (long long)(clock.t - 1000));
    CHECK(same(kinovex_motion_outcome_where(outcome),
               "the move (home pose \"rest\"), frame 100 of 100"),
          "%s", kinovex_motion_outcome_where(outcome));
    /* Asked for: in one frame (no restore: this device cannot say when its servos are at rest). */
    memset(&d, 0, sizeof d);
    /* An explicit 0 differs from no duration at all, which gave the 2000 ms above. */
    kinovex_motion_options_set_duration_ms(options, 0);
    status = kinovex_motion_apply(motion, &device, options, outcome, &error);
    CHECK(status == KINOVEX_MOTION_OK && d.writes == 1 && d.frames[0][0] == 100, "home at once");
    CHECK(
        same(kinovex_motion_outcome_where(outcome), "the move (home pose \"rest\"), frame 1 of 1"),
        "%s", kinovex_motion_outcome_where(outcome));
    /* Without set_limits, apply is the program's fault. */
    device.set_limits = NULL;
    CHECK(kinovex_motion_apply(motion, &device, NULL, outcome, NULL) == KINOVEX_MOTION_BAD_ARGUMENT,
          "apply without set_limits");

    /* Capture: the targets read become a pose; one the limits refuse leaves the motion as it
     * was, with what was read in the message. */
    d.targets[0] = 33;
    /* Servo 1 has limits 10 to 240 and servo 0 has 0 to 200, so 33 and 44 can both be stored. */
    d.targets[1] = 44;
    status = kinovex_motion_capture(motion, "new", &device, NULL, read, &error);
    CHECK(status == KINOVEX_MOTION_OK && read[0] == 33 && read[1] == 44, "%s",
          kinovex_motion_error_message(error));
    CHECK(kinovex_motion_find_pose(motion, "new", &pose) == KINOVEX_MOTION_OK &&
              pose == kinovex_motion_pose_count(motion) - 1,
          "the captured pose goes last");
    /* The last index counts the angles of the pose, not the servos; servo tells which one it is. */
    CHECK(kinovex_motion_pose_angle(motion, pose, 1, &servo, &angle) == KINOVEX_MOTION_OK &&
              servo == 1 && angle == 44,
          "captured angle");
    /* One above the maximum of servo 0 in the file. The capture uses the name of the existing
       pose, so it would replace that pose if it were accepted. */
    d.targets[0] = 201;
    status = kinovex_motion_capture(motion, "new", &device, NULL, read, &error);
    CHECK(status == KINOVEX_MOTION_REFUSED, "status %d", status);
    CHECK(same(kinovex_motion_error_message(error),
               "poses.new.0: 201 is outside the limits of servo 0 (0 to 200) (the servos read "
               "0=201 1=44, which the motion cannot hold; not changed)"),
          "%s", kinovex_motion_error_message(error));
    kinovex_motion_error_free(error);
    /* The old value 33 is still there, not the 201 just read. */
    CHECK(kinovex_motion_pose_angle(motion, pose, 0, &servo, &angle) == KINOVEX_MOTION_OK &&
              angle == 33,
          "unchanged");
    /* A name the file cannot hold is refused before the read. */
    d.reads = 0;
    status = kinovex_motion_capture(motion, "", &device, NULL, NULL, &error);
    CHECK(status == KINOVEX_MOTION_REFUSED && d.reads == 0, "status %d", status);
    CHECK(same(kinovex_motion_error_message(error), "poses: a name must not be empty"), "%s",
          kinovex_motion_error_message(error));
    kinovex_motion_error_free(error);
    kinovex_motion_options_free(options);
    kinovex_motion_outcome_free(outcome);
    kinovex_motion_free(motion);
}

/* A version 2 file: named servos, their speed limit and home values, the trapezoid profile. */
static const char kNamedFile[] =
    "{\"format\": \"kinovex-motion\", \"version\": 2,\n"
    " \"servos\": {\"a\": {\"channel\": 0, \"unit\": \"deg\", \"range\": [0, 254], \"home\": 100,\n"
    "                    \"max_speed\": 2540},\n"
    "            \"b\": {\"channel\": 1, \"unit\": \"deg\", \"range\": [0, 254], \"home\": 50}},\n"
    " \"poses\": {\"far\": {\"a\": 200}}}";

/* In kNamedFile both servos map 0 to 254 degrees on the range 0 to 254, so a value in degrees
   equals its raw angle and the numbers below can be read either way. */
static void named_servos_keep_their_limits(void) {
    kinovex_motion* motion = NULL;
    kinovex_motion_options* options = kinovex_motion_options_new();
    kinovex_motion_outcome* outcome = kinovex_motion_outcome_new();
    kinovex_motion_frames* frames = NULL;
    kinovex_motion_error* error = NULL;
    const unsigned char start[2] = {100, 100};
    struct scripted d;
    kinovex_motion_device device;
    size_t n, pose;
    unsigned servo, angle;
    int status;

    CHECK(kinovex_motion_parse(kNamedFile, strlen(kNamedFile), &motion, &error) ==
              KINOVEX_MOTION_OK,
          "%s", kinovex_motion_error_message(error));
    kinovex_motion_error_free(error);
    memset(&d, 0, sizeof d);
    d.targets[0] = d.targets[1] = 100;
    device = device_of(&d);
    kinovex_motion_options_set_rate(options, 1000);

    /* Without a time, a pose takes the least its servo's speed allows: 100 degrees at 2540 a
     * second, over 39 ms, in many frames, ending at the pose. */
    status = kinovex_motion_plan_pose(motion, "far", start, 2, options, &frames, &error);
    /* The least time is 100 / 2540 s, about 39.4 ms; at one frame per millisecond that is far more
       than the 10 frames asked for below. */
    n = kinovex_motion_frames_count(frames);
    CHECK(status == KINOVEX_MOTION_OK && n > 10, "%s: %u frames",
          kinovex_motion_error_message(error), (unsigned)n);
    CHECK(n > 0 && kinovex_motion_frame_time_ns(frames, n - 1) >= 39000000 &&
              kinovex_motion_frame_angles(frames, n - 1)[0] == 200,
          "the last frame");
    kinovex_motion_frames_free(frames);
    kinovex_motion_error_free(error);
    /* A time shorter than that is refused, by the plan and by the play after its read, with
     * nothing sent. */
    kinovex_motion_options_set_duration_ms(options, 10);
    status = kinovex_motion_plan_pose(motion, "far", start, 2, options, &frames, &error);
    /* frames still held the freed plan when the call was made, so this check requires a refused
       plan to set it to NULL. */
    CHECK(status == KINOVEX_MOTION_REFUSED && frames == NULL &&
              strstr(kinovex_motion_error_text(error), "is too short") != NULL,
          "plan: %d %s", status, kinovex_motion_error_message(error));
    kinovex_motion_error_free(error);
    status = kinovex_motion_play_pose(motion, "far", &device, options, outcome, &error);
    /* One read is needed, as the least time depends on how far the servo has to go from where it
       is. */
    CHECK(status == KINOVEX_MOTION_REFUSED && d.reads == 1 && d.writes == 0 &&
              strstr(kinovex_motion_error_text(error), "is too short") != NULL,
          "play: %d, %u writes, %s", status, d.writes, kinovex_motion_error_message(error));
    kinovex_motion_error_free(error);

    /* Apply goes to the servos' own home values. */
    kinovex_motion_options_free(options);
    /* New options drop the 10 ms, which would otherwise still apply to the move home. */
    options = kinovex_motion_options_new();
    kinovex_motion_options_set_rate(options, 1000);
    memset(&d, 0, sizeof d);
    d.targets[0] = d.targets[1] = 100;
    status = kinovex_motion_apply(motion, &device, options, outcome, &error);
    /* Servo a already stands at its home of 100, so only b has to move, from 100 to 50. */
    CHECK(status == KINOVEX_MOTION_OK && d.writes >= 1 && d.targets[0] == 100 && d.targets[1] == 50,
          "apply: %d, %s", status, kinovex_motion_error_message(error));
    /* This home comes from the servos' own values, so the place names no pose, unlike "home pose"
       in apply_and_capture. */
    CHECK(starts(kinovex_motion_outcome_where(outcome), "the move (home), frame "), "%s",
          kinovex_motion_outcome_where(outcome));
    kinovex_motion_error_free(error);

    /* Capture writes the named servos by name, in their unit. */
    d.targets[0] = 33;
    d.targets[1] = 44;
    status = kinovex_motion_capture(motion, "here", &device, NULL, NULL, &error);
    CHECK(status == KINOVEX_MOTION_OK, "%s", kinovex_motion_error_message(error));
    CHECK(strstr(kinovex_motion_text(motion, NULL),
                 "\"here\": {\n      \"a\": 33,\n      \"b\": 44\n") != NULL,
          "%s", kinovex_motion_text(motion, NULL));
    CHECK(kinovex_motion_find_pose(motion, "here", &pose) == KINOVEX_MOTION_OK &&
              kinovex_motion_pose_angle(motion, pose, 1, &servo, &angle) == KINOVEX_MOTION_OK &&
              servo == 1 && angle == 44,
          "the captured pose read back");
    kinovex_motion_error_free(error);
    /* What the file says of its servos, and values in their unit in place of bytes. */
    {
        /* Both begin at 9, a value the file does not use, so the check shows that the call wrote
           both, the controller's 0 included. */
        unsigned channel = 9, controller = 9;
        double value = 0;
        /* Listed against the order of the file, so that names and values must be matched by name
           and not by position. */
        const char* names[2] = {"b", "a"};
        const double values[2] = {20, 127.5};
        const double bad[1] = {300};
        kinovex_motion_steps* steps = kinovex_motion_steps_new();
        size_t sequence;
        CHECK(kinovex_motion_format_version(motion) == 2 &&
                  kinovex_motion_named_count(motion) == 2 &&
                  same(kinovex_motion_named_servo(motion, 1, &channel, &controller), "b") &&
                  channel == 1 && controller == 0 &&
                  same(kinovex_motion_named_unit(motion, 0), "deg"),
              "the named servos");
        /* A value the file does not give is NOT_FOUND and not a default: b has no max_speed. Each
           call writes the same variable, so every comparison stands before the next call. */
        CHECK(kinovex_motion_named_value(motion, 0, KINOVEX_MOTION_MAX_SPEED, &value) ==
                      KINOVEX_MOTION_OK &&
                  value == 2540 &&
                  kinovex_motion_named_value(motion, 1, KINOVEX_MOTION_MAX_SPEED, &value) ==
                      KINOVEX_MOTION_NOT_FOUND &&
                  kinovex_motion_named_value(motion, 1, KINOVEX_MOTION_HOME, &value) ==
                      KINOVEX_MOTION_OK &&
                  value == 50,
              "the servos' values");
        /* Comparing the answer for 255 with itself is true only if it is not a number, which is
           how a byte above 254 is reported. */
        CHECK(kinovex_motion_named_from_raw(motion, 0, 33) == 33 &&
                  kinovex_motion_named_from_raw(motion, 0, 255) !=
                      kinovex_motion_named_from_raw(motion, 0, 255),
              "from raw");
        CHECK(kinovex_motion_set_pose_values(motion, "mid", names, values, 2, &error) ==
                  KINOVEX_MOTION_OK,
              "%s", kinovex_motion_error_message(error));
        kinovex_motion_error_free(error);
        /* Entry 1 is the second name given, "a", which is servo 0. */
        CHECK(kinovex_motion_find_pose(motion, "mid", &pose) == KINOVEX_MOTION_OK &&
                  kinovex_motion_pose_angle(motion, pose, 1, &servo, &angle) == KINOVEX_MOTION_OK &&
                  servo == 0 && angle == 128,
              "127.5 degrees goes as 128, a half up");
        /* With one entry only names[0] is used, so 300 goes to "b", whose range ends at 254, and
           the place names that servo. */
        status = kinovex_motion_set_pose_values(motion, "mid", names, bad, 1, &error);
        CHECK(status == KINOVEX_MOTION_REFUSED &&
                  same(kinovex_motion_error_where(error), "poses.mid.b"),
              "%s", kinovex_motion_error_message(error));
        kinovex_motion_error_free(error);
        /* A step without a time takes the least its servos allow; one of 10 ms is refused in
         * the file's check, where the step's start is known. */
        kinovex_motion_steps_add_values(steps, names + 1, values + 1, 1, KINOVEX_MOTION_LEAST_TIME,
                                        0);
        kinovex_motion_steps_add_pose(steps, "far", KINOVEX_MOTION_LEAST_TIME, 0);
        CHECK(kinovex_motion_set_sequence(motion, "go", 1, steps, &error) == KINOVEX_MOTION_OK,
              "%s", kinovex_motion_error_message(error));
        kinovex_motion_error_free(error);
        /* The least time is stored by leaving the key out. No other part of this file has a time,
           so the whole text can be searched for it. */
        CHECK(kinovex_motion_find_sequence(motion, "go", &sequence) == KINOVEX_MOTION_OK &&
                  strstr(kinovex_motion_text(motion, NULL), "\"in_ms\"") == NULL,
              "steps without a time");
        /* The builder still holds the two steps before, so this becomes the third. Servo a goes
           from 200 to about 128 here, which at 2540 a second takes about 28 ms, more than the 10
           given. */
        kinovex_motion_steps_add_pose(steps, "mid", 10, 0);
        status = kinovex_motion_set_sequence(motion, "go", 1, steps, &error);
        /* Steps in a place are counted from 1, so steps[3] is the one just added. */
        CHECK(status == KINOVEX_MOTION_REFUSED &&
                  strstr(kinovex_motion_error_text(error), "is too short") != NULL &&
                  starts(kinovex_motion_error_where(error), "sequences.go.steps[3]"),
              "%d %s", status, kinovex_motion_error_message(error));
        kinovex_motion_error_free(error);
        kinovex_motion_steps_free(steps);
    }
    /* A number that is no profile gives NULL, so it cannot be taken for a name. */
    CHECK(same(kinovex_motion_easing_name(KINOVEX_MOTION_S_CURVE), "s-curve") &&
              kinovex_motion_easing_from_name("trapezoid") == KINOVEX_MOTION_TRAPEZOID &&
              kinovex_motion_easing_name(6) == NULL,
          "the profiles' names");
    kinovex_motion_options_free(options);
    kinovex_motion_outcome_free(outcome);
    kinovex_motion_free(motion);
}

/* --- changes, writing and reading back -------------------------------------------------------- */

static void changes_and_files(const char* folder) {
    /* Builds a motion by calls alone, tries the changes that must be refused, saves and loads the
       result, and then loads what cannot be loaded. folder must exist and be writable. */
    kinovex_motion* motion = NULL;
    kinovex_motion* back = NULL;
    kinovex_motion_error* error = NULL;
    kinovex_motion_steps* steps = kinovex_motion_steps_new();
    char path[4096];
    /* Paired by position: servo 2 to 30, servo 0 to 10, servo 1 to 20. The order is not sorted, so
       a pose that sorted its servos would be noticed. */
    const unsigned servos[3] = {2, 0, 1}, angles[3] = {30, 10, 20};
    unsigned servo = 0, min = 0, max = 0;
    size_t index = 0;
    int status;

    CHECK(kinovex_motion_new(0, &motion, &error) == KINOVEX_MOTION_REFUSED && motion == NULL,
          "no servos");
    CHECK(same(kinovex_motion_error_message(error), "servos: must be from 1 to 127"), "%s",
          kinovex_motion_error_message(error));
    kinovex_motion_error_free(error);
    CHECK(kinovex_motion_new(3, &motion, NULL) == KINOVEX_MOTION_OK, "new");

    CHECK(kinovex_motion_set_pose(motion, "a", servos, angles, 3, NULL) == KINOVEX_MOTION_OK,
          "pose a");
    /* The first entry is servo 2, as given. An output that is not wanted may be NULL. */
    CHECK(kinovex_motion_pose_angle(motion, 0, 0, &servo, NULL) == KINOVEX_MOTION_OK && servo == 2,
          "angles in the order given");
    /* Refused changes name their place and change nothing. */
    {
        /* With 3 servos the valid numbers are 0 to 2 and the highest angle is 254, so each value
           is just one too high. */
        const unsigned bad_servo[1] = {3}, bad_angle[1] = {255}, ok_servo[1] = {0};
        const unsigned twice[2] = {1, 1};
        const char* before = kinovex_motion_text(motion, NULL);
        /* A copy of the test's own: were the text kept in the same storage from call to call,
           comparing before with a later call would compare it with itself. */
        char* kept = malloc(strlen(before) + 1);
        strcpy(kept, before);
        status = kinovex_motion_set_pose(motion, "b", bad_servo, angles, 1, &error);
        CHECK(status == KINOVEX_MOTION_REFUSED &&
                  same(kinovex_motion_error_message(error), "poses.b.3: no servo 3 (servos is 3)"),
              "%s", kinovex_motion_error_message(error));
        kinovex_motion_error_free(error);
        status = kinovex_motion_set_pose(motion, "b", ok_servo, bad_angle, 1, &error);
        CHECK(status == KINOVEX_MOTION_REFUSED &&
                  same(kinovex_motion_error_where(error), "poses.b.0") &&
                  same(kinovex_motion_error_text(error), "must be from 0 to 254"),
              "%s", kinovex_motion_error_message(error));
        kinovex_motion_error_free(error);
        status = kinovex_motion_set_pose(motion, "b", twice, angles, 2, &error);
        CHECK(status == KINOVEX_MOTION_REFUSED &&
                  same(kinovex_motion_error_message(error), "poses.b: servo 1 is named twice"),
              "%s", kinovex_motion_error_message(error));
        kinovex_motion_error_free(error);
        /* Octal 377 is the byte 0xFF, which cannot occur in UTF-8. */
        status = kinovex_motion_set_pose(motion, "\377", ok_servo, angles, 1, &error);
        CHECK(status == KINOVEX_MOTION_REFUSED &&
                  same(kinovex_motion_error_message(error), "poses: a name must be UTF-8 text"),
              "%s", kinovex_motion_error_message(error));
        kinovex_motion_error_free(error);
        status = kinovex_motion_set_home(motion, "none", &error);
        CHECK(status == KINOVEX_MOTION_REFUSED &&
                  same(kinovex_motion_error_message(error), "home: no pose \"none\""),
              "%s", kinovex_motion_error_message(error));
        kinovex_motion_error_free(error);
        status = kinovex_motion_set_limit(motion, 0, 50, 40, &error);
        CHECK(status == KINOVEX_MOTION_REFUSED &&
                  same(kinovex_motion_error_message(error), "limits.0: min 50 is above max 40"),
              "%s", kinovex_motion_error_message(error));
        kinovex_motion_error_free(error);
        /* Pose a holds servo 0 at 10: limits 20..254 cannot stand. */
        status = kinovex_motion_set_limit(motion, 0, 20, 254, &error);
        /* The place is that of the pose that breaks the new limits, not of the limit being set. */
        CHECK(status == KINOVEX_MOTION_REFUSED &&
                  same(kinovex_motion_error_where(error), "poses.a.0"),
              "%s", kinovex_motion_error_message(error));
        kinovex_motion_error_free(error);
        CHECK(same(kinovex_motion_text(motion, NULL), kept), "a refused change changed the text");
        free(kept);
    }
    /* Accepted, since pose a holds servo 1 at 20, inside 5 to 250. */
    CHECK(kinovex_motion_set_limit(motion, 1, 5, 250, NULL) == KINOVEX_MOTION_OK, "limit");
    CHECK(kinovex_motion_set_home(motion, "a", NULL) == KINOVEX_MOTION_OK, "home");
    CHECK(kinovex_motion_set_speed(motion, 99, NULL) == KINOVEX_MOTION_OK, "speed");

    kinovex_motion_steps_add_pose(steps, "a", 500, 0);
    /* Applies to the step added last, so it has to stand between the two add calls. The speed
       below belongs to step 2 in the same way, and step 1 is left with none. */
    kinovex_motion_steps_set_easing(steps, KINOVEX_MOTION_EASE_OUT);
    /* Takes the first two pairs only: servo 2 to 30 and servo 0 to 10. */
    kinovex_motion_steps_add_angles(steps, servos, angles, 2, 0, 250);
    kinovex_motion_steps_set_speed(steps, 12);
    CHECK(kinovex_motion_set_sequence(motion, "s", 3, steps, &error) == KINOVEX_MOTION_OK, "%s",
          kinovex_motion_error_message(error));
    kinovex_motion_error_free(error);
    /* A pose that home names, or a step, cannot go. */
    status = kinovex_motion_remove_pose(motion, "a", &error);
    /* Both home and step 1 use the pose; the message names home. */
    CHECK(status == KINOVEX_MOTION_REFUSED &&
              same(kinovex_motion_error_message(error), "home: no pose \"a\""),
          "%s", kinovex_motion_error_message(error));
    kinovex_motion_error_free(error);
    /* An unknown name is an answer of its own, distinct from a removal the file's rules refuse. */
    CHECK(kinovex_motion_remove_pose(motion, "zz", NULL) == KINOVEX_MOTION_NOT_FOUND, "none");

    /* Written whole and read back, by a name beyond ASCII: the same text, and every value in its
     * place. */
    snprintf(path, sizeof path, "%s/c interface \303\251\345\213\225.json", folder);
    CHECK(kinovex_motion_save(motion, path, &error) == KINOVEX_MOTION_OK, "%s",
          kinovex_motion_error_message(error));
    kinovex_motion_error_free(error);
    CHECK(kinovex_motion_load(path, &back, &error) == KINOVEX_MOTION_OK, "%s",
          kinovex_motion_error_message(error));
    kinovex_motion_error_free(error);
    CHECK(same(kinovex_motion_text(back, NULL), kinovex_motion_text(motion, NULL)), "read back");
    CHECK(kinovex_motion_servos(back) == 3 && kinovex_motion_speed(back) == 99 &&
              same(kinovex_motion_home(back), "a"),
          "values");
    CHECK(kinovex_motion_limit_count(back) == 1 &&
              kinovex_motion_limit(back, 0, &servo, &min, &max) == KINOVEX_MOTION_OK &&
              servo == 1 && min == 5 && max == 250,
          "limit read back");
    CHECK(kinovex_motion_find_sequence(back, "s", &index) == KINOVEX_MOTION_OK &&
              kinovex_motion_sequence_loop(back, index) == 3 &&
              kinovex_motion_step_count(back, index) == 2,
          "sequence read back");
    /* A speed of -1 means that the step gives none. */
    CHECK(same(kinovex_motion_step_pose(back, index, 0), "a") &&
              kinovex_motion_step_in_ms(back, index, 0) == 500 &&
              kinovex_motion_step_easing(back, index, 0) == KINOVEX_MOTION_EASE_OUT &&
              kinovex_motion_step_speed(back, index, 0) == -1,
          "step 1");
    /* A step made of angles has no pose name, so NULL is right here. min is reused to receive the
       angle. */
    CHECK(kinovex_motion_step_pose(back, index, 1) == NULL &&
              kinovex_motion_step_angle_count(back, index, 1) == 2 &&
              kinovex_motion_step_hold_ms(back, index, 1) == 250 &&
              kinovex_motion_step_speed(back, index, 1) == 12 &&
              kinovex_motion_step_angle(back, index, 1, 1, &servo, &min) == KINOVEX_MOTION_OK &&
              servo == 0 && min == 10,
          "step 2");
    /* Index 2 is past the last step. NULL alone does not tell that, since a step of angles gives
       it too; the easing of -1 does. */
    CHECK(kinovex_motion_step_pose(back, index, 2) == NULL &&
              kinovex_motion_step_easing(back, index, 2) == -1,
          "out of range");
    kinovex_motion_free(back);
    /* Cleared after the free, so the check below can require that a failed load leaves it NULL. */
    back = NULL;

    /* The refusals of a file lead with its path. */
    snprintf(path, sizeof path, "%s/missing.json", folder);
    CHECK(kinovex_motion_load(path, &back, &error) == KINOVEX_MOTION_NO_FILE && back == NULL,
          "missing");
    CHECK(same(kinovex_motion_error_text(error), "no such file") &&
              same(kinovex_motion_error_path(error), path),
          "%s", kinovex_motion_error_message(error));
    kinovex_motion_error_free(error);
    /* The path exists but cannot be read as a file, so the status is not NO_FILE. */
    CHECK(kinovex_motion_load(folder, &back, &error) == KINOVEX_MOTION_FILE_FAILED, "a folder");
    CHECK(same(kinovex_motion_error_text(error), "a folder, not a motion file"), "%s",
          kinovex_motion_error_message(error));
    kinovex_motion_error_free(error);
    snprintf(path, sizeof path, "%s/bad.json", folder);
    {
        /* Valid JSON whose home names a pose the file does not have, so the refusal comes from the
           motion's rules and not from the parser. */
        FILE* file = fopen(path, "w");
        fputs("{\"format\": \"kinovex-motion\", \"version\": 1, \"servos\": 2,\n \"home\": \"x\"}",
              file);
        fclose(file);
    }
    CHECK(kinovex_motion_load(path, &back, &error) == KINOVEX_MOTION_REFUSED, "bad");
    {
        /* Larger than path by 104 bytes, enough for the words put after it. */
        char expected[4200];
        snprintf(expected, sizeof expected, "%s: home: no pose \"x\"", path);
        CHECK(same(kinovex_motion_error_message(error), expected) &&
                  same(kinovex_motion_error_where(error), "home"),
              "%s", kinovex_motion_error_message(error));
    }
    kinovex_motion_error_free(error);
    kinovex_motion_steps_free(steps);
    kinovex_motion_free(motion);
}

/* The end of a play: the wait for rest (bounded), the limits read from the device, and the
 * frames skipped, on a clock of the test's own. */
static void ends_at_rest_within_the_limits(void) {
    /* The one test that gives the device its two optional callbacks. Three moves run on the same
       device, and its counters are cleared only where a check needs it. */
    kinovex_motion_options* options = kinovex_motion_options_new();
    kinovex_motion_outcome* outcome = kinovex_motion_outcome_new();
    kinovex_motion_error* error = NULL;
    struct fake_clock clock = {1000, 0};
    struct scripted d;
    kinovex_motion_device device;
    const unsigned servos[1] = {1}, angles[1] = {20};
    const unsigned far[1] = {200};
    int status;

    memset(&d, 0, sizeof d);
    device = device_of(&d);
    device.at_rest = scripted_at_rest;
    device.get_limits = scripted_get_limits;
    kinovex_motion_options_set_clock(options, fake_now, fake_wait, &clock);
    kinovex_motion_options_set_servos(options, 2);
    /* At the default of one frame every 20 ms this gives the 5 frames that the last message
       counts. */
    kinovex_motion_options_set_duration_ms(options, 100);
    /* One millisecond over the longest wait allowed. */
    CHECK(kinovex_motion_options_set_wait(options, 1, 600001) == KINOVEX_MOTION_BAD_ARGUMENT,
          "a wait over 600 s");

    /* A target outside the limits the device reads: refused, nothing sent. */
    d.min[1] = 60;
    d.max[1] = 180;
    status = kinovex_motion_play_move(&device, servos, angles, 1, options, outcome, &error);
    /* One limit read although the frame has two servos: only the servo the move names is asked
       about. */
    CHECK(status == KINOVEX_MOTION_REFUSED && d.writes == 0 && d.limit_reads == 1, "status %d",
          status);
    CHECK(same(kinovex_motion_error_message(error),
               "the move: servo 1 to 20 is outside its limits 60 to 180 (the controller's); "
               "nothing sent"),
          "%s", kinovex_motion_error_message(error));
    kinovex_motion_error_free(error);
    error = NULL;

    /* Waited for: done once at rest, at the third question. */
    d.min[1] = 0;
    d.max[1] = 254;
    /* rest_questions is still 0, as the refused move above never came to ask. */
    d.rest_after = 3;
    kinovex_motion_options_set_wait(options, 1, 1000);
    status = kinovex_motion_play_move(&device, servos, far, 1, options, outcome, &error);
    /* Exactly three questions: the play must stop asking at the first yes. */
    CHECK(status == KINOVEX_MOTION_OK && d.rest_questions == 3, "status %d, %u questions", status,
          d.rest_questions);
    /* On the fake clock no frame is late, so none may be skipped. */
    CHECK(kinovex_motion_outcome_skipped_frames(outcome) == 0, "skipped");
    /* Never at rest: DEVICE_FAILED once the wait runs out, saying so. */
    d.rest_after = 1000000;
    /* Cleared so that the count starts again. The answer stays no for far more questions than are
       put in 1000 ms, and on the fake clock that wait takes no real time. */
    d.rest_questions = 0;
    status = kinovex_motion_play_move(&device, servos, angles, 1, options, outcome, &error);
    /* The operation is the servo library's name for the question, though the callback itself
       returned 0 each time; it is the wait that failed. */
    CHECK(status == KINOVEX_MOTION_DEVICE_FAILED &&
              same(kinovex_motion_error_operation(error), "isNotInMotion"),
          "status %d", status);
    CHECK(same(kinovex_motion_error_message(error),
               "the servos were still moving 1000 ms after the last frame of the move, frame 5 of "
               "5"),
          "%s", kinovex_motion_error_message(error));
    kinovex_motion_error_free(error);
    kinovex_motion_options_free(options);
    kinovex_motion_outcome_free(outcome);
}

/* Exit code 2 means it was started wrongly, 1 that a check failed, 0 that all passed. The single
   argument is the folder changes_and_files writes to. */
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FOLDER (an empty folder for its files)\n", argv[0]);
        return 2;
    }
    {
        char version[32];
        /* The macros come from the header this program was compiled with, the function from the
           library it is linked to; a mismatch between them shows here first. */
        sprintf(version, "%d.%d.%d", KINOVEX_MOTION_VERSION_MAJOR, KINOVEX_MOTION_VERSION_MINOR,
                KINOVEX_MOTION_VERSION_PATCH);
        CHECK(same(kinovex_motion_version(), version), "%s", kinovex_motion_version());
    }
    /* Each of these makes and frees its own objects and shares nothing but failures, so their
       order does not matter. */
    refused_files();
    vector_moves();
    vector_sequences();
    plays_on_a_device_of_its_own();
    stops_between_frames();
    plays_on_a_clock_of_its_own();
    apply_and_capture();
    ends_at_rest_within_the_limits();
    named_servos_keep_their_limits();
    changes_and_files(argv[1]);
    if (failures != 0) {
        fprintf(stderr, "%d failures\n", failures);
        return 1;
    }
    printf("%u refused files, %u moves and %u sequences of the shared tables; plays, stops, "
           "changes and files: all as expected\n",
           (unsigned)COUNT(refused_rows), (unsigned)COUNT(move_rows),
           (unsigned)COUNT(sequence_rows));
    return 0;
}
