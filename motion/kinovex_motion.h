#ifndef KINOVEX_MOTION_H
#define KINOVEX_MOTION_H

/* libkinovex-motion: timed moves, poses and sequences of motion files, for C (C99 and later),
 * C++ and any language that calls C (Python binds it with ctypes).
 *
 * It is the one motion core of the project, the same code as kinovex-motion and the panel: a
 * motion file is read and checked whole by the same rules and refused with the same message at
 * the same place; frames are planned by the same arithmetic (the project's shared test vectors
 * hold it); a play sends the same frames at the same times through libkinovexWin's public
 * operations, or through a device of the caller's own. docs/motion.md describes the file and
 * docs/motion-library.md this library, with a complete example.
 *
 * Version: the numbers below are this library's own. The major number (the soname,
 * libkinovex-motion.so.1 / libkinovex-motion.dll) changes only when a name is removed or changes
 * meaning; additions raise the minor number.
 *
 * Handles: every object is an opaque handle made by a function of this library and freed by its
 * _free function (which accepts null). Texts handed back (names, messages) are zero-terminated
 * UTF-8, owned by the handle they came from, and valid until that handle is changed or freed, as
 * each function says. File names are UTF-8 on every platform (on Windows too, whatever the ANSI
 * code page).
 *
 * Errors: a function that can fail returns a status (KINOVEX_MOTION_OK and the others below).
 * Most also take `kinovex_motion_error** error`: null to ignore, otherwise *error becomes null on
 * success and a new error handle, freed by the caller with kinovex_motion_error_free, on any
 * status but OK and STOPPED (null if even that could not be allocated). Nothing is printed, no
 * exception leaves the library, and no error state is kept between calls.
 *
 * Threads: the library keeps no global state. Functions that only read a handle (those taking a
 * const pointer) may run on the same handle from several threads at once; a function that
 * changes a handle must be the only one using it. Different handles are independent. A play
 * through libkinovexWin shares that library's state: see kinovex_motion_play_move.
 *
 * Growth: options and outcomes are opaque handles with a function per setting or figure, and a
 * caller's device and the frame report are structures whose first member is their size, so that
 * a newer library can add settings, figures and members without breaking older programs. To add
 * an option: a kinovex_motion_options_set_NAME function with its default documented (the
 * default keeps today's behaviour), its name in kinovex-motion.map, the minor version raised. */

#include <stddef.h>
#include <stdint.h>

#define KINOVEX_MOTION_VERSION_MAJOR 1
#define KINOVEX_MOTION_VERSION_MINOR 0
#define KINOVEX_MOTION_VERSION_PATCH 0

/* On Windows the DLL's .def file names the exports (functions only, so no import marks). */
#if defined(_WIN32)
#define KINOVEX_MOTION_API
#elif defined(__GNUC__)
#define KINOVEX_MOTION_API __attribute__((visibility("default")))
#else
#define KINOVEX_MOTION_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* --- statuses, errors, the version ------------------------------------------------------------ */

#define KINOVEX_MOTION_OK 0
/* A file, a change or an argument was refused: nothing changed and nothing was sent. */
#define KINOVEX_MOTION_REFUSED 1
/* A device operation failed during a play or a capture; nothing was sent after it. */
#define KINOVEX_MOTION_DEVICE_FAILED 2
/* The stop flag or callback ended a play between frames (not an error: no error handle). */
#define KINOVEX_MOTION_STOPPED 3
/* No pose or sequence of that name. */
#define KINOVEX_MOTION_NOT_FOUND 4
/* The file does not exist. */
#define KINOVEX_MOTION_NO_FILE 5
/* The file cannot be read or written (not a regular file, too large, a system error). */
#define KINOVEX_MOTION_FILE_FAILED 6
/* Memory ran out. */
#define KINOVEX_MOTION_NO_MEMORY 7
/* A null handle or pointer where one is needed, or a value no caller should pass (an easing or
 * transport number that does not exist, a rate that is not a number): the program's fault. */
#define KINOVEX_MOTION_BAD_ARGUMENT 8

/* The library's version as "MAJOR.MINOR.PATCH", for a program that loaded it at run time. */
KINOVEX_MOTION_API const char* kinovex_motion_version(void);

/* A status's name, "KINOVEX_MOTION_REFUSED"; "unknown status" for any other number. */
KINOVEX_MOTION_API const char* kinovex_motion_status_name(int status);

/* What went wrong, kept until kinovex_motion_error_free (null allowed). Every text is one line
 * (control characters in names and paths are shown as \xNN) and never null. The readers below
 * may run from any threads at once; none fails (a null handle gives "" and 0). */
typedef struct kinovex_motion_error kinovex_motion_error;

KINOVEX_MOTION_API void kinovex_motion_error_free(kinovex_motion_error* error);

/* The status the failing call returned. */
KINOVEX_MOTION_API int kinovex_motion_error_status(const kinovex_motion_error* error);

/* The whole message, as kinovex-motion words it: the file's path first when the motion came from
 * a file ("hello.json: sequences.hello.steps[2].pose: no pose \"wav\""), else "WHERE: TEXT", or
 * TEXT alone when WHERE is "". */
KINOVEX_MOTION_API const char* kinovex_motion_error_message(const kinovex_motion_error* error);

/* The place: in a motion file, the path of the value ("sequences.hello.steps[2].pose"), "line L,
 * column C" for JSON syntax, or "" for the file as a whole; for a device failure, where the play
 * was ("sequence \"hello\", loop 1 of 2, step 2 of 3 (pose \"wave\"), frame 4 of 15", "the limits
 * of servo 2", "reading the servos"). */
KINOVEX_MOTION_API const char* kinovex_motion_error_where(const kinovex_motion_error* error);

/* What is wrong at that place ("no pose \"wav\"", "setServos returned 3 SERVO_ERR_WRITE (the
 * command was not delivered)"). */
KINOVEX_MOTION_API const char* kinovex_motion_error_text(const kinovex_motion_error* error);

/* The file's path as given to load or save, shown as the messages show it; "" when no file was
 * involved. */
KINOVEX_MOTION_API const char* kinovex_motion_error_path(const kinovex_motion_error* error);

/* For KINOVEX_MOTION_DEVICE_FAILED: the device's result code (libkinovexWin's SERVO_ERR_*, or a
 * caller's device's own non-zero number) and the operation that returned it ("getServos",
 * "setServos", "setConfigServo"); otherwise 0 and "". */
KINOVEX_MOTION_API int kinovex_motion_error_device_code(const kinovex_motion_error* error);
KINOVEX_MOTION_API const char* kinovex_motion_error_operation(const kinovex_motion_error* error);

/* --- motion files ----------------------------------------------------------------------------- */

/* A checked motion file: its servo count, frame speed, limits, home pose, poses and sequences,
 * and its JSON document with the keys in file order, which every change is made to. A handle
 * always holds a file that passes the check. */
typedef struct kinovex_motion kinovex_motion;

/* Easings and profiles of a timed move (the file's "easing" names); a new curve gets the next
 * number. The two profiles keep a version 2 file's servos within their speed and acceleration. */
#define KINOVEX_MOTION_LINEAR 0
#define KINOVEX_MOTION_EASE_IN 1
#define KINOVEX_MOTION_EASE_OUT 2
#define KINOVEX_MOTION_EASE_IN_OUT 3
#define KINOVEX_MOTION_TRAPEZOID 4
#define KINOVEX_MOTION_S_CURVE 5

/* "linear", "ease-in", "ease-out", "ease-in-out", "trapezoid", "s-curve"; null for another
 * number. */
KINOVEX_MOTION_API const char* kinovex_motion_easing_name(int easing);
/* The easing of a name, or -1 when name is null or no easing's name. */
KINOVEX_MOTION_API int kinovex_motion_easing_from_name(const char* name);

/* A new motion for servos servos (1 to 127) with nothing else in it: {"format":
 * "kinovex-motion", "version": 1, "servos": N}. REFUSED ("servos: must be from 1 to 127") for
 * another count. motion must not be null; *motion is null after a failure. */
KINOVEX_MOTION_API int kinovex_motion_new(unsigned servos, kinovex_motion** motion,
                                          kinovex_motion_error** error);

/* Reads and checks the motion file at path (UTF-8). Only a regular file is read (a folder or a
 * FIFO is refused without waiting), of at most 4 MiB. NO_FILE when it does not exist, FILE_FAILED
 * when it cannot be read, REFUSED when it breaks a rule: the message is led by the path, as
 * kinovex-motion's is. path and motion must not be null; *motion is null after a failure. */
KINOVEX_MOTION_API int kinovex_motion_load(const char* path, kinovex_motion** motion,
                                           kinovex_motion_error** error);

/* The same for length bytes of text (UTF-8; a NUL byte in it is refused like any other fault,
 * at its place). REFUSED when it breaks a rule or is over 4 MiB ("larger than 4 MiB"). text may
 * be null only when length is 0. */
KINOVEX_MOTION_API int kinovex_motion_parse(const char* text, size_t length,
                                            kinovex_motion** motion, kinovex_motion_error** error);

/* A copy of motion, or null when memory ran out (or motion is null). */
KINOVEX_MOTION_API kinovex_motion* kinovex_motion_copy(const kinovex_motion* motion);

KINOVEX_MOTION_API void kinovex_motion_free(kinovex_motion* motion);

/* Writes the file whole or not at all: a temporary file in the same folder, flushed to the disk,
 * then renamed over the old one (through a symbolic link, the file it names), keeping the old
 * file's permissions. On failure (FILE_FAILED) the old file is untouched and no temporary file is
 * left. The text is kinovex_motion_text's. */
KINOVEX_MOTION_API int kinovex_motion_save(const kinovex_motion* motion, const char* path,
                                           kinovex_motion_error** error);

/* The text save writes (two-space indents, keys in file order, a final newline); its length in
 * bytes through length when length is not null. Valid until motion is changed or freed; "" for a
 * null motion. */
KINOVEX_MOTION_API const char* kinovex_motion_text(const kinovex_motion* motion, size_t* length);

/* Reading. Items are counted from 0 in file order; an index or a handle out of range gives 0,
 * null or -1 as said, and nothing else fails. Names are valid until motion is changed or freed.
 * Threads: any number may read one motion at once, while none changes it. */

/* The servo count of every frame (servos 0 to servos-1), and the speed byte of every frame a step
 * gives none for (254 when the file gives none). */
KINOVEX_MOTION_API unsigned kinovex_motion_servos(const kinovex_motion* motion);
KINOVEX_MOTION_API unsigned kinovex_motion_speed(const kinovex_motion* motion);

/* The home pose's name (the pose apply goes to), or null when the file names none. */
KINOVEX_MOTION_API const char* kinovex_motion_home(const kinovex_motion* motion);

/* The limits, one entry per servo that has some: OK and the three values, or NOT_FOUND for an
 * index out of range (the outputs are then untouched; any of them may be null). */
KINOVEX_MOTION_API size_t kinovex_motion_limit_count(const kinovex_motion* motion);
KINOVEX_MOTION_API int kinovex_motion_limit(const kinovex_motion* motion, size_t index,
                                            unsigned* servo, unsigned* min, unsigned* max);

/* The poses: a name and the angles of some servos, in file order. */
KINOVEX_MOTION_API size_t kinovex_motion_pose_count(const kinovex_motion* motion);
KINOVEX_MOTION_API const char* kinovex_motion_pose_name(const kinovex_motion* motion, size_t pose);
/* The index of the pose called name: OK, or NOT_FOUND (then *index is untouched). */
KINOVEX_MOTION_API int kinovex_motion_find_pose(const kinovex_motion* motion, const char* name,
                                                size_t* index);
KINOVEX_MOTION_API size_t kinovex_motion_pose_angle_count(const kinovex_motion* motion,
                                                          size_t pose);
/* Angle entry i of a pose: OK with its servo and angle, or NOT_FOUND. */
KINOVEX_MOTION_API int kinovex_motion_pose_angle(const kinovex_motion* motion, size_t pose,
                                                 size_t i, unsigned* servo, unsigned* angle);

/* The sequences: a name, a loop count (0: until stopped) and steps. */
KINOVEX_MOTION_API size_t kinovex_motion_sequence_count(const kinovex_motion* motion);
KINOVEX_MOTION_API const char* kinovex_motion_sequence_name(const kinovex_motion* motion,
                                                            size_t sequence);
KINOVEX_MOTION_API int kinovex_motion_find_sequence(const kinovex_motion* motion, const char* name,
                                                    size_t* index);
KINOVEX_MOTION_API unsigned kinovex_motion_sequence_loop(const kinovex_motion* motion,
                                                         size_t sequence);
KINOVEX_MOTION_API size_t kinovex_motion_step_count(const kinovex_motion* motion, size_t sequence);
/* A step goes to a pose (its name; null when the step has angles of its own) or to its own
 * angles, in in_ms milliseconds with an easing, then holds hold_ms; its speed byte is -1 when
 * the step gives none (the file's speed is used). Out of range: null, 0, -1. */
KINOVEX_MOTION_API const char* kinovex_motion_step_pose(const kinovex_motion* motion,
                                                        size_t sequence, size_t step);
KINOVEX_MOTION_API size_t kinovex_motion_step_angle_count(const kinovex_motion* motion,
                                                          size_t sequence, size_t step);
KINOVEX_MOTION_API int kinovex_motion_step_angle(const kinovex_motion* motion, size_t sequence,
                                                 size_t step, size_t i, unsigned* servo,
                                                 unsigned* angle);
KINOVEX_MOTION_API unsigned kinovex_motion_step_in_ms(const kinovex_motion* motion, size_t sequence,
                                                      size_t step);
KINOVEX_MOTION_API unsigned kinovex_motion_step_hold_ms(const kinovex_motion* motion,
                                                        size_t sequence, size_t step);
KINOVEX_MOTION_API int kinovex_motion_step_easing(const kinovex_motion* motion, size_t sequence,
                                                  size_t step);
KINOVEX_MOTION_API int kinovex_motion_step_speed(const kinovex_motion* motion, size_t sequence,
                                                 size_t step);
/* The controller an angle entry of a pose or a step belongs to: an index into the controllers
 * below (0 when the file names none, and out of range). The entry's servo is its channel there,
 * its angle the raw byte sent. */
KINOVEX_MOTION_API unsigned kinovex_motion_pose_angle_controller(const kinovex_motion* motion,
                                                                 size_t pose, size_t i);
KINOVEX_MOTION_API unsigned kinovex_motion_step_angle_controller(const kinovex_motion* motion,
                                                                 size_t sequence, size_t step,
                                                                 size_t i);

/* Version 2 files. The file's format version (1 or 2; 0 for a null motion). */
KINOVEX_MOTION_API unsigned kinovex_motion_format_version(const kinovex_motion* motion);

/* The named servos of a version 2 file, in file order (none in version 1, or when "servos" is a
 * count): the name, its channel and controller through the pointers (any may be null); null out
 * of range. */
KINOVEX_MOTION_API size_t kinovex_motion_named_count(const kinovex_motion* motion);
KINOVEX_MOTION_API const char* kinovex_motion_named_servo(const kinovex_motion* motion, size_t i,
                                                          unsigned* channel, unsigned* controller);
/* Its unit: "raw", "deg" or "us"; null out of range. */
KINOVEX_MOTION_API const char* kinovex_motion_named_unit(const kinovex_motion* motion, size_t i);

/* Which value of a named servo, in its unit: the values raw 0 and raw 254 stand for, its limits
 * and home, its max_speed (unit/s) and max_accel (unit/s^2). */
#define KINOVEX_MOTION_AT0 0
#define KINOVEX_MOTION_AT254 1
#define KINOVEX_MOTION_MIN 2
#define KINOVEX_MOTION_MAX 3
#define KINOVEX_MOTION_HOME 4
#define KINOVEX_MOTION_MAX_SPEED 5
#define KINOVEX_MOTION_MAX_ACCEL 6
/* OK and the value, NOT_FOUND when the servo has none (or i is out of range; *value untouched),
 * BAD_ARGUMENT for another which. */
KINOVEX_MOTION_API int kinovex_motion_named_value(const kinovex_motion* motion, size_t i, int which,
                                                  double* value);
/* What a raw byte (an angle read back, a pose's angle) is in the servo's unit: the value with
 * the fewest decimals (up to 6) that is sent as that byte, within its limits; NaN out of range.
 * The rule from a value to its byte is the file's: (value - AT0) x 254 / (AT254 - AT0), to the
 * nearest, a half up. */
KINOVEX_MOTION_API double kinovex_motion_named_from_raw(const kinovex_motion* motion, size_t i,
                                                        unsigned raw);

/* The controllers a version 2 file names (none otherwise): the name, its transport
 * (KINOVEX_MOTION_USB or _SERIAL), serial port index and servo count through the pointers (any
 * may be null); null out of range. A play drives one controller, the one the program selected:
 * the file's first controller's servos (index 0). */
KINOVEX_MOTION_API size_t kinovex_motion_controller_count(const kinovex_motion* motion);
KINOVEX_MOTION_API const char* kinovex_motion_controller(const kinovex_motion* motion, size_t i,
                                                         int* transport, unsigned* port,
                                                         unsigned* servos);
/* A USB controller's serial number pattern, or null when it gives none (or out of range). */
KINOVEX_MOTION_API const char* kinovex_motion_controller_usb_serial(const kinovex_motion* motion,
                                                                    size_t i);

/* Changes. Each is made to a copy of the document, which is then checked whole: on any status
 * but OK the motion is exactly as it was. REFUSED carries the check's message and place, as for
 * a file ("poses.wave.0: must be from 0 to 254", "home: no pose \"rest\""). A name must be UTF-8
 * text ("a name must be UTF-8 text" otherwise). A replaced item keeps its place in the file; a
 * new one goes last. BAD_ARGUMENT for a null motion, name or array (with a count above 0), and
 * NO_MEMORY, also leave it as it was. Threads: a change must be the only call using its motion. */

/* Sets pose name to count angles: angles[i] for servo servos[i], written in that order, in a
 * file whose servos are numbers (version 1, or a count); named servos take the function after. */
KINOVEX_MOTION_API int kinovex_motion_set_pose(kinovex_motion* motion, const char* name,
                                               const unsigned* servos, const unsigned* angles,
                                               size_t count, kinovex_motion_error** error);
/* The same for a file of named servos: values[i] for the servo called names[i], in its unit
 * (written as an integer where whole). The file's rules check them: a name it does not have, a
 * value beyond its range or limits ("poses.reach.elbow: 200 is outside the limits of elbow (30
 * to 150 deg)"), a value that is not a number. */
KINOVEX_MOTION_API int kinovex_motion_set_pose_values(kinovex_motion* motion, const char* name,
                                                      const char* const* names,
                                                      const double* values, size_t count,
                                                      kinovex_motion_error** error);
/* NOT_FOUND when there is no such pose; REFUSED when home or a step names it. */
KINOVEX_MOTION_API int kinovex_motion_remove_pose(kinovex_motion* motion, const char* name,
                                                  kinovex_motion_error** error);

/* Steps for kinovex_motion_set_sequence, built one at a time; a handle of its own, reusable. */
typedef struct kinovex_motion_steps kinovex_motion_steps;
/* Null when memory ran out. */
KINOVEX_MOTION_API kinovex_motion_steps* kinovex_motion_steps_new(void);
KINOVEX_MOTION_API void kinovex_motion_steps_free(kinovex_motion_steps* steps);
/* Adds a step to pose name, or one to count angles of its own (servos[i] to angles[i]), or to
 * values of named servos (names[i] to values[i], in their units). The values are checked by
 * kinovex_motion_set_sequence, as the file's rules check them. in_ms KINOVEX_MOTION_LEAST_TIME
 * gives the step no time: the least its servos' limits allow (0 without limits). */
#define KINOVEX_MOTION_LEAST_TIME 0xFFFFFFFFu
KINOVEX_MOTION_API int kinovex_motion_steps_add_pose(kinovex_motion_steps* steps, const char* pose,
                                                     unsigned in_ms, unsigned hold_ms);
KINOVEX_MOTION_API int kinovex_motion_steps_add_angles(kinovex_motion_steps* steps,
                                                       const unsigned* servos,
                                                       const unsigned* angles, size_t count,
                                                       unsigned in_ms, unsigned hold_ms);
KINOVEX_MOTION_API int kinovex_motion_steps_add_values(kinovex_motion_steps* steps,
                                                       const char* const* names,
                                                       const double* values, size_t count,
                                                       unsigned in_ms, unsigned hold_ms);
/* The easing and the speed byte of the step added last (BAD_ARGUMENT when there is none, or for
 * an easing number that does not exist); a step without them takes the file's curve (linear in
 * version 1, trapezoid in version 2) at the file's speed. */
KINOVEX_MOTION_API int kinovex_motion_steps_set_easing(kinovex_motion_steps* steps, int easing);
KINOVEX_MOTION_API int kinovex_motion_steps_set_speed(kinovex_motion_steps* steps, unsigned speed);

/* Sets sequence name to the steps, played loop times (0: until stopped). */
KINOVEX_MOTION_API int kinovex_motion_set_sequence(kinovex_motion* motion, const char* name,
                                                   unsigned loop, const kinovex_motion_steps* steps,
                                                   kinovex_motion_error** error);
KINOVEX_MOTION_API int kinovex_motion_remove_sequence(kinovex_motion* motion, const char* name,
                                                      kinovex_motion_error** error);

/* Sets the limits of servo to min..max; removing them when there are none is OK. */
KINOVEX_MOTION_API int kinovex_motion_set_limit(kinovex_motion* motion, unsigned servo,
                                                unsigned min, unsigned max,
                                                kinovex_motion_error** error);
KINOVEX_MOTION_API int kinovex_motion_remove_limit(kinovex_motion* motion, unsigned servo,
                                                   kinovex_motion_error** error);

/* Sets the home pose to the pose called name; null removes it. */
KINOVEX_MOTION_API int kinovex_motion_set_home(kinovex_motion* motion, const char* name,
                                               kinovex_motion_error** error);

/* Sets the speed byte of every frame a step gives none for. */
KINOVEX_MOTION_API int kinovex_motion_set_speed(kinovex_motion* motion, unsigned speed,
                                                kinovex_motion_error** error);

/* --- options of a plan or a play -------------------------------------------------------------- */

/* Settings for the plan and play functions; null there means every default. A handle may serve
 * any number of calls, also at once from several threads, while no setter runs on it. Each setter
 * returns OK, or BAD_ARGUMENT with the option unchanged (a null handle too). */
typedef struct kinovex_motion_options kinovex_motion_options;

/* Null when memory ran out. */
KINOVEX_MOTION_API kinovex_motion_options* kinovex_motion_options_new(void);
KINOVEX_MOTION_API void kinovex_motion_options_free(kinovex_motion_options* options);

#define KINOVEX_MOTION_USB 0
#define KINOVEX_MOTION_SERIAL 1

/* The transport the controller is on (default USB). It sets the default frame period (50 frames
 * a second over USB, what 9600 baud carries over serial) and the most servos a frame may have
 * (127, 31). With libkinovexWin as the device, select that same transport there (setUSB,
 * setUART) before playing: the play uses whatever is selected. */
KINOVEX_MOTION_API int kinovex_motion_options_set_transport(kinovex_motion_options* options,
                                                            int transport);

/* The servo count of every frame (1 to 255; default 0: the file's, or 5 for a move). Not fewer
 * than the file's servos, and not more than the transport carries (REFUSED by the play). */
KINOVEX_MOTION_API int kinovex_motion_options_set_servos(kinovex_motion_options* options,
                                                         unsigned servos);

/* Frames a second, above 0 and at most 1000 (default 0: the transport's period). */
KINOVEX_MOTION_API int kinovex_motion_options_set_rate(kinovex_motion_options* options,
                                                       double rate);

/* The time in ms (0 to 600000) and the curve of a move, a pose or apply's move home. Without a
 * time, a move takes the least whole milliseconds its servos' limits allow (a version 2 file's
 * max_speed and max_accel), which is one frame without limits; a time given that is shorter than
 * that is REFUSED by the play before anything is sent. Without a curve, a file's own (linear in
 * version 1, trapezoid in version 2); linear for a move. */
KINOVEX_MOTION_API int kinovex_motion_options_set_duration_ms(kinovex_motion_options* options,
                                                              unsigned ms);
KINOVEX_MOTION_API int kinovex_motion_options_set_easing(kinovex_motion_options* options,
                                                         int easing);

/* A move's speed byte (0 to 254, default 254); a pose, a sequence and apply use the file's. */
KINOVEX_MOTION_API int kinovex_motion_options_set_speed(kinovex_motion_options* options,
                                                        unsigned speed);

/* How many times a sequence plays (0: until stopped, up to 1000000); -1, the default, takes the
 * sequence's own loop. */
KINOVEX_MOTION_API int kinovex_motion_options_set_loop(kinovex_motion_options* options, long loop);

/* Stops. A play ends between frames, with STOPPED, once *flag is non-zero or stop(context)
 * returns non-zero; both are checked before the first read, before every frame, and at least
 * every 10 ms while waiting for one. The flag may be set from another thread or from a signal
 * handler (as a volatile sig_atomic_t would be); it is read, never written. Null removes it. */
KINOVEX_MOTION_API int kinovex_motion_options_set_stop_flag(kinovex_motion_options* options,
                                                            const volatile int* flag);
KINOVEX_MOTION_API int kinovex_motion_options_set_stop_callback(kinovex_motion_options* options,
                                                                int (*stop)(void* context),
                                                                void* context);

/* A frame as it was sent, for a progress callback. size is the size the library filled in:
 * members past it are absent from an older library. Valid only during the call. */
typedef struct kinovex_motion_frame_info {
    size_t size;
    unsigned frame;              /* frames sent so far, this one included */
    unsigned loop;               /* the loop it is in, from 1 */
    unsigned step;               /* the step it is in, from 1 */
    int64_t due_ns;              /* when it was due, from the play's start */
    int64_t lateness_ns;         /* how much later it went out */
    const unsigned char* angles; /* the angles sent, servos of them */
    unsigned servos;
} kinovex_motion_frame_info;

/* Calls progress(context, info) on the playing thread after every frame sent, before the wait
 * for the next: keep it short, its time delays that frame. Null removes it. */
KINOVEX_MOTION_API int kinovex_motion_options_set_progress(
    kinovex_motion_options* options,
    void (*progress)(void* context, const kinovex_motion_frame_info* info), void* context);

/* A clock of the caller's own in place of the steady clock (a simulation, a test): now(context)
 * gives monotonic nanoseconds, and wait_until(context, deadline_ns) waits until now() reaches
 * deadline_ns or returns earlier. The play asks for a stop before and after each such wait, and
 * waits again while now() is short of the deadline, so a clock that returns at once after moving
 * its time on plays the whole move without sleeping. Both null removes it; BAD_ARGUMENT when only
 * one is given. Called on the playing thread. */
KINOVEX_MOTION_API int
kinovex_motion_options_set_clock(kinovex_motion_options* options, int64_t (*now)(void* context),
                                 void (*wait_until)(void* context, int64_t deadline_ns),
                                 void* context);

/* After the last frame, wait until the controller reports its servos at rest (isNotInMotion, or
 * the device's at_rest; every 20 ms), for at most timeout_ms (0 to 600000; 10000 when not set):
 * still moving then, the play returns DEVICE_FAILED with operation "isNotInMotion" and a text
 * that says so; a device without at_rest gives DEVICE_FAILED at once. wait 0 (the default) does
 * not wait. BAD_ARGUMENT for a timeout over 600000. */
KINOVEX_MOTION_API int kinovex_motion_options_set_wait(kinovex_motion_options* options, int wait,
                                                       unsigned timeout_ms);

/* --- planning: the frames of a move or a sequence, with no device ----------------------------- */

/* The frames a play sends when every frame goes out on time: frame i's time from the start, its
 * angles (every servo of the frame) and speed, and the loop and step it belongs to. The plan
 * functions only read their motion and options, and a frames handle is only read: any threads at
 * once. */
typedef struct kinovex_motion_frames kinovex_motion_frames;

KINOVEX_MOTION_API void kinovex_motion_frames_free(kinovex_motion_frames* frames);
KINOVEX_MOTION_API size_t kinovex_motion_frames_count(const kinovex_motion_frames* frames);
/* The servo count of every frame. */
KINOVEX_MOTION_API unsigned kinovex_motion_frames_servos(const kinovex_motion_frames* frames);
/* Out of range: -1, null, 0. The angles are valid while frames lives. */
KINOVEX_MOTION_API int64_t kinovex_motion_frame_time_ns(const kinovex_motion_frames* frames,
                                                        size_t i);
KINOVEX_MOTION_API const unsigned char*
kinovex_motion_frame_angles(const kinovex_motion_frames* frames, size_t i);
KINOVEX_MOTION_API unsigned kinovex_motion_frame_loop(const kinovex_motion_frames* frames,
                                                      size_t i);
KINOVEX_MOTION_API unsigned kinovex_motion_frame_step(const kinovex_motion_frames* frames,
                                                      size_t i);
/* The speed byte sent with frame i to the servos its step moves (the others keep the speed they
 * have); 0 out of range. */
KINOVEX_MOTION_API unsigned kinovex_motion_frame_speed(const kinovex_motion_frames* frames,
                                                       size_t i);

/* Plans what the play functions of the same name send, from the servos standing at start (the
 * targets a play reads first): servos bytes, servos being the frame's servo count (1 to 255, at
 * least the file's, at most what the transport carries; the options' count is not used). Other
 * options as for a play (transport, rate, duration, easing, speed, loop); stops and progress do
 * not apply. A sequence that loops until stopped is REFUSED unless the loop option gives a count;
 * so is a plan over 64 MiB (its frames times servos plus 16 bytes a frame). *frames is null after
 * a failure. */
KINOVEX_MOTION_API int kinovex_motion_plan_move(const unsigned char* start, unsigned servos,
                                                const unsigned* move_servos,
                                                const unsigned* move_angles, size_t count,
                                                const kinovex_motion_options* options,
                                                kinovex_motion_frames** frames,
                                                kinovex_motion_error** error);
KINOVEX_MOTION_API int kinovex_motion_plan_pose(const kinovex_motion* motion, const char* pose,
                                                const unsigned char* start, unsigned servos,
                                                const kinovex_motion_options* options,
                                                kinovex_motion_frames** frames,
                                                kinovex_motion_error** error);
KINOVEX_MOTION_API int kinovex_motion_plan_sequence(const kinovex_motion* motion,
                                                    const char* sequence,
                                                    const unsigned char* start, unsigned servos,
                                                    const kinovex_motion_options* options,
                                                    kinovex_motion_frames** frames,
                                                    kinovex_motion_error** error);

/* --- playing on a controller ------------------------------------------------------------------ */

/* A controller of the caller's own, in place of libkinovexWin. Set size to sizeof(struct
 * kinovex_motion_device). Each function returns 0 on success or a non-zero result code (those of
 * libkinovexWin, SERVO_ERR_*, are described by name in messages), and is called on the playing
 * thread with context as its first argument.
 *   get_servos   reads servos 0 to count-1: target angles and speeds (count bytes each).
 *   set_servos   sets servos 0 to count-1 at once (count bytes each).
 *   at_rest      stores 1 through at_rest when no servo moves, else 0; may be null until an
 *                option needs it.
 *   set_limits   sets a servo's angle limits, for kinovex_motion_apply; may be null when apply is
 *                not used (apply is then BAD_ARGUMENT).
 *   get_limits   reads a servo's angle limits, so that a target outside them is refused before
 *                anything is sent (REFUSED, naming the servo, the value and the limits); may be
 *                null (or left out by a shorter size): only the file's limits are then held. */
typedef struct kinovex_motion_device {
    size_t size;
    void* context;
    int (*get_servos)(void* context, unsigned char* angles, unsigned char* speeds, unsigned count);
    int (*set_servos)(void* context, const unsigned char* angles, const unsigned char* speeds,
                      unsigned count);
    int (*at_rest)(void* context, int* at_rest);
    int (*set_limits)(void* context, unsigned servo, unsigned min, unsigned max);
    int (*get_limits)(void* context, unsigned servo, unsigned* min, unsigned* max);
} kinovex_motion_device;

/* How a play ended, filled by the play functions; reusable, each play overwrites it. */
typedef struct kinovex_motion_outcome kinovex_motion_outcome;

/* Null when memory ran out. */
KINOVEX_MOTION_API kinovex_motion_outcome* kinovex_motion_outcome_new(void);
KINOVEX_MOTION_API void kinovex_motion_outcome_free(kinovex_motion_outcome* outcome);
/* Frames sent (0 before any play). */
KINOVEX_MOTION_API unsigned kinovex_motion_outcome_frames(const kinovex_motion_outcome* outcome);
/* 1 when a stop ended the play, else 0. */
KINOVEX_MOTION_API int kinovex_motion_outcome_stopped(const kinovex_motion_outcome* outcome);
/* Where it ended, as kinovex-motion says it: "the move, frame 10 of 10" when done (the frame that
 * failed after a device failure), "sequence \"hello\", loop 1 of 2, step 2 of 3 (pose \"wave\"),
 * after frame 4 of 15" or "..., before its first frame" when stopped. Valid until the next play
 * with this outcome or its free. */
KINOVEX_MOTION_API const char* kinovex_motion_outcome_where(const kinovex_motion_outcome* outcome);
/* How late frames went out, in ns: the largest of all, and the median and 99th percentile (by
 * nearest rank) of the latest 65536 or more. */
KINOVEX_MOTION_API int64_t
kinovex_motion_outcome_largest_lateness_ns(const kinovex_motion_outcome* outcome);
KINOVEX_MOTION_API int64_t
kinovex_motion_outcome_median_lateness_ns(const kinovex_motion_outcome* outcome);
KINOVEX_MOTION_API int64_t
kinovex_motion_outcome_p99_lateness_ns(const kinovex_motion_outcome* outcome);
/* Frames that were due but not sent: replaced by a later one, since they could not go out in
 * time (the lateness figures are of the frames sent). */
KINOVEX_MOTION_API unsigned
kinovex_motion_outcome_skipped_frames(const kinovex_motion_outcome* outcome);

/* Plays a timed move of count servos (move_servos[i] to move_angles[i]; the others keep their
 * targets) on device, or on libkinovexWin's public operations when device is null: one read of
 * the servos (getServos), then one setServos a frame on a fixed schedule from the start, the
 * last exactly at the targets; a late frame is replaced by the latest one due, never sent late.
 * Returns when done (OK), stopped (STOPPED; the servos hold the last frame sent), or at the first
 * failure (DEVICE_FAILED: nothing is sent after it). REFUSED before anything is sent for a servo
 * outside the frame ("no servo 7 of 5"), a servo named twice, an angle over 254, or a frame of more
 * servos than the transport carries. outcome (may be null) tells how it ended, after a device
 * failure too.
 *
 * The call blocks until the play ends, and takes no lock of its own: with libkinovexWin as the
 * device each operation takes that library's lock, so other threads may call it between frames
 * (but a transport selected between two frames applies to the next). Two plays at once must use
 * different devices. */
KINOVEX_MOTION_API int kinovex_motion_play_move(const kinovex_motion_device* device,
                                                const unsigned* move_servos,
                                                const unsigned* move_angles, size_t count,
                                                const kinovex_motion_options* options,
                                                kinovex_motion_outcome* outcome,
                                                kinovex_motion_error** error);

/* Moves to pose name of motion, in the time and curve of the options (see
 * kinovex_motion_options_set_duration_ms), at the file's speed. NOT_FOUND when there is no such
 * pose. Otherwise as kinovex_motion_play_move; REFUSED also when the move cannot keep its
 * servos' limits (found after the read: nothing is sent). */
KINOVEX_MOTION_API int kinovex_motion_play_pose(const kinovex_motion* motion, const char* pose,
                                                const kinovex_motion_device* device,
                                                const kinovex_motion_options* options,
                                                kinovex_motion_outcome* outcome,
                                                kinovex_motion_error** error);

/* Plays sequence name of motion (null: the file's only sequence; REFUSED when it has none or
 * several) its loop times, or the loop option's. NOT_FOUND when there is no such sequence;
 * REFUSED, with nothing sent, when a step cannot keep its servos' limits from where the servos
 * were read ("sequence \"wave\", step 2 of 3 (pose \"up\"): 640 ms is too short, ..."). */
KINOVEX_MOTION_API int kinovex_motion_play_sequence(const kinovex_motion* motion,
                                                    const char* sequence,
                                                    const kinovex_motion_device* device,
                                                    const kinovex_motion_options* options,
                                                    kinovex_motion_outcome* outcome,
                                                    kinovex_motion_error** error);

/* Writes the file's limits to the controller (setConfigServo, in file order; a stop is obeyed
 * before each), then moves home when the file has one: the pose "home" names, or a version 2
 * file's servos' own home values (label "home pose \"rest\"" or "home"), in the options' time and
 * curve as for a pose; without a time given, in the least time the servos' speed and acceleration
 * limits allow, or 2000 ms without them: never in one frame unless asked (0). The outcome's frames
 * are 0 and its where "" when there is no home. A stop before the limits of a servo gives STOPPED
 * with where "before the limits of servo N". */
KINOVEX_MOTION_API int kinovex_motion_apply(const kinovex_motion* motion,
                                            const kinovex_motion_device* device,
                                            const kinovex_motion_options* options,
                                            kinovex_motion_outcome* outcome,
                                            kinovex_motion_error** error);

/* Reads the controller's targets (servos from the options, or the file's) and sets pose name of
 * motion to the targets of the file's servos 0 to servos-1. The name is checked before the read.
 * REFUSED with motion unchanged when a target cannot be held (255, or outside a limit): the text
 * names what was read ("... (the servos read 0=12 1=255, which the motion cannot hold; not
 * changed)"). A stop asked for during the read is obeyed (STOPPED, unchanged). With a non-null
 * angles, the angles read (servos bytes, the options' count or the file's) are stored there on
 * OK. */
KINOVEX_MOTION_API int kinovex_motion_capture(kinovex_motion* motion, const char* pose,
                                              const kinovex_motion_device* device,
                                              const kinovex_motion_options* options,
                                              unsigned char* angles, kinovex_motion_error** error);

#ifdef __cplusplus
}
#endif

#endif
