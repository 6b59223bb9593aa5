// The library's exported layer: every exported function, each a thin door to the internal
// function of the same name. A door that reaches shared state takes the library lock, once, for
// the whole call; below this file nothing locks and nothing calls an exported function, so one
// call takes the lock exactly once. The exported variables are defined by the units that own them.

#include "KinovexLib.h"
#include "exported.h"
#include "library_lock.h"

#include "public_operations.h"
#include "serial/rs232.h"
#include "serial/servo_functions_uart.h"
#include "servo_functions_general.h"
#include "usb/opendevice.h"
#include "usb/servo_functions_usb.h"

using kinovex::LibraryLock;

extern "C" {

// Public operations.

void setUSB(void) {
    // A named object, so it lives to the closing brace; an unnamed temporary would be destroyed at
    // the end of its own statement, before the call below.
    const LibraryLock lock;
    // The full qualification matters: inside this function a plain setUSB() would find the
    // exported function itself and recurse.
    kinovex::ops::setUSB();
}

void setUART(uint8_t comport) {
    const LibraryLock lock;
    kinovex::ops::setUART(comport);
}

// The lock spans both the choice of transport and the exchange that follows, so a setUSB or
// setUART from another thread takes effect before or after this call, not halfway through it. The
// result is computed before the lock is released, because locals are destroyed after the return
// value is formed.
uint8_t setServo(uint8_t servoNr, uint8_t servo, uint8_t servoSpeed) {
    const LibraryLock lock;
    return kinovex::ops::setServo(servoNr, servo, servoSpeed);
}

uint8_t getServo(uint8_t servoNr, uint8_t* servo, uint8_t* servoSpeed) {
    const LibraryLock lock;
    return kinovex::ops::getServo(servoNr, servo, servoSpeed);
}

// The lock orders library calls, not the caller's own memory: another thread must leave both
// arrays alone until this returns.
uint8_t setServos(uint8_t* servoValues, uint8_t* servoSpeeds, uint8_t numberOfServos) {
    const LibraryLock lock;
    return kinovex::ops::setServos(servoValues, servoSpeeds, numberOfServos);
}

uint8_t getServos(uint8_t* servoValues, uint8_t* servoSpeeds, uint8_t numberOfServos) {
    const LibraryLock lock;
    return kinovex::ops::getServos(servoValues, servoSpeeds, numberOfServos);
}

uint8_t setConfigServo(uint8_t servoNr, uint8_t servo, uint8_t servoSpeed) {
    const LibraryLock lock;
    return kinovex::ops::setConfigServo(servoNr, servo, servoSpeed);
}

uint8_t getConfigServo(uint8_t servoNr, uint8_t* servo, uint8_t* servoSpeed) {
    const LibraryLock lock;
    return kinovex::ops::getConfigServo(servoNr, servo, servoSpeed);
}

uint8_t isNotInMotion(uint8_t* isNotInMotionBool) {
    const LibraryLock lock;
    return kinovex::ops::isNotInMotion(isNotInMotionBool);
}

// Value rules and text codec: no shared state, so no lock.

uint8_t checkValueRange(uint8_t value) {
    return kinovex::general::checkValueRange(value);
}

// The conversion is its own inverse, so one function serves both directions: a speed of 200 goes
// out as 254 - 200 = 54, and 54 read back gives 200 again.
uint8_t convertSpeed(uint8_t speed) {
    return kinovex::general::convertSpeed(speed);
}

// No capacity is passed, so the caller must leave room in buff; an 8-bit number needs up to three
// decimal digits, as 255 does.
void appendItoa(uint8_t number, unsigned char* buff) {
    kinovex::general::appendItoa(number, buff);
}

void appendChar(unsigned char c, unsigned char* buff) {
    kinovex::general::appendChar(c, buff);
}

unsigned char* getEndPointer(unsigned char* text) {
    return kinovex::general::getEndPointer(text);
}

// The result is 8 bits wide, so a length above 255 cannot be reported.
uint8_t getBufferLength(unsigned char* text) {
    return kinovex::general::getBufferLength(text);
}

// Takes the address of the caller's pointer, which lets the decoder move the reading position from
// field to field. With 8-bit arithmetic a field "300" decodes to 300 - 256 = 44.
uint8_t ascii_to_binary(unsigned char** ascii) {
    return kinovex::general::ascii_to_binary(ascii);
}

// Serial transport.

void setComport(uint8_t port) {
    // Sets the port without selecting the serial line: usedInterface is left to setUSB and
    // setUART, so the public operations stay on their transport while the _uart functions use this
    // port.
    const LibraryLock lock;
    kinovex::uart::setComport(port);
}

uint8_t setServo_uart(uint8_t servoNr, uint8_t servoIn, uint8_t servoSpeedIn) {
    const LibraryLock lock;
    return kinovex::uart::setServo_uart(servoNr, servoIn, servoSpeedIn);
}

uint8_t getServo_uart(uint8_t servoNr, uint8_t* servo, uint8_t* servoSpeed) {
    const LibraryLock lock;
    return kinovex::uart::getServo_uart(servoNr, servo, servoSpeed);
}

uint8_t setServos_uart(uint8_t* servoValues, uint8_t* servoSpeeds, uint8_t numberOfServos) {
    const LibraryLock lock;
    return kinovex::uart::setServos_uart(servoValues, servoSpeeds, numberOfServos);
}

// For two servos the reply "90;45;0;54" gives angles 90 and 45, then speeds 254 and 200 after
// conversion.
uint8_t getServos_uart(uint8_t* servoValues, uint8_t* servoSpeeds, uint8_t numberOfServos) {
    const LibraryLock lock;
    return kinovex::uart::getServos_uart(servoValues, servoSpeeds, numberOfServos);
}

uint8_t setConfigServo_uart(uint8_t servoNr, uint8_t servoMin, uint8_t servoMax) {
    const LibraryLock lock;
    return kinovex::uart::setConfigServo_uart(servoNr, servoMin, servoMax);
}

uint8_t getConfigServo_uart(uint8_t servoNr, uint8_t* servoMin, uint8_t* servoMax) {
    const LibraryLock lock;
    return kinovex::uart::getConfigServo_uart(servoNr, servoMin, servoMax);
}

uint8_t isNotInMotion_uart(uint8_t* isNotInMotionBool) {
    const LibraryLock lock;
    return kinovex::uart::isNotInMotion_uart(isNotInMotionBool);
}

// The lock is released when this returns, with the port still open. A caller that builds an
// exchange from open, write, read and close must keep other threads out for the whole sequence,
// since their calls can run between the steps.
uint8_t openDevice_uart(void) {
    const LibraryLock lock;
    return kinovex::uart::openDevice_uart();
}

void closeDevice_uart(void) {
    const LibraryLock lock;
    kinovex::uart::closeDevice_uart();
}

uint8_t writeToController_uart(uint8_t* buffer, uint8_t bufferSize, uint8_t withProof) {
    const LibraryLock lock;
    return kinovex::uart::writeToController_uart(buffer, bufferSize, withProof);
}

uint8_t readFromController_uart(uint8_t* buffer, uint8_t bufferSize) {
    const LibraryLock lock;
    return kinovex::uart::readFromController_uart(buffer, bufferSize);
}

// Serial port driver.

int OpenComport(int comport_number, int baudrate) {
    const LibraryLock lock;
    return kinovex::rs232::OpenComport(comport_number, baudrate);
}

void CloseComport(int comport_number) {
    const LibraryLock lock;
    kinovex::rs232::CloseComport(comport_number);
}

int PollComport(int comport_number, unsigned char* buf, int size) {
    const LibraryLock lock;
    return kinovex::rs232::PollComport(comport_number, buf, size);
}

// Returns 0 for a complete reply and 1 otherwise, unlike PollComport, whose positive result is a
// byte count. A reply ends at its newline or at size bytes: with size 8 and "k\nz" waiting, buf
// gets "k\n" and six zero bytes, and "z" stays queued. On failure, or with size below 1, buf is
// untouched. The lock is held during the wait, so other threads' calls wait too.
int PollComportMs(int comport_number, unsigned char* buf, int size, int ms) {
    const LibraryLock lock;
    return kinovex::rs232::PollComportMs(comport_number, buf, size, ms);
}

int SendByte(int comport_number, unsigned char byte) {
    const LibraryLock lock;
    return kinovex::rs232::SendByte(comport_number, byte);
}

int SendBuf(int comport_number, unsigned char* buf, int size) {
    const LibraryLock lock;
    return kinovex::rs232::SendBuf(comport_number, buf, size);
}

int IsCTSEnabled(int comport_number) {
    const LibraryLock lock;
    return kinovex::rs232::IsCTSEnabled(comport_number);
}

// Returns nothing, so a caller that must know whether the text went out needs SendBuf.
void cprintf(int comport_number, const char* text) {
    const LibraryLock lock;
    kinovex::rs232::cprintf(comport_number, text);
}

// USB transport.

uint8_t setServo_usb(uint8_t servoNr, uint8_t servoIn, uint8_t servoSpeedIn) {
    // Held through every retry: 30 transfers of up to 10 s can block other threads' calls for
    // about 300 s, besides the time discovery takes.
    const LibraryLock lock;
    return kinovex::usb::setServo_usb(servoNr, servoIn, servoSpeedIn);
}

uint8_t getServo_usb(uint8_t servoNr, uint8_t* servo, uint8_t* servoSpeed) {
    const LibraryLock lock;
    return kinovex::usb::getServo_usb(servoNr, servo, servoSpeed);
}

uint8_t setServos_usb(uint8_t* servoValues, uint8_t* servoSpeeds, uint8_t numberOfServos) {
    const LibraryLock lock;
    return kinovex::usb::setServos_usb(servoValues, servoSpeeds, numberOfServos);
}

uint8_t getServos_usb(uint8_t* servoValues, uint8_t* servoSpeeds, uint8_t numberOfServos) {
    const LibraryLock lock;
    return kinovex::usb::getServos_usb(servoValues, servoSpeeds, numberOfServos);
}

uint8_t setConfigServo_usb(uint8_t servoNr, uint8_t servoMin, uint8_t servoMax) {
    const LibraryLock lock;
    return kinovex::usb::setConfigServo_usb(servoNr, servoMin, servoMax);
}

uint8_t getConfigServo_usb(uint8_t servoNr, uint8_t* servoMin, uint8_t* servoMax) {
    const LibraryLock lock;
    return kinovex::usb::getConfigServo_usb(servoNr, servoMin, servoMax);
}

uint8_t isNotInMotion_usb(uint8_t* isNotInMotionBool) {
    const LibraryLock lock;
    return kinovex::usb::isNotInMotion_usb(isNotInMotionBool);
}

uint8_t openDevice_usb(usb_dev_handle** handle) {
    const LibraryLock lock;
    return kinovex::usb::openDevice_usb(handle);
}

uint8_t writeToController_usb(uint8_t* buffer, uint8_t bufferSize, uint8_t command,
                              uint8_t extrabyteOne, uint8_t extrabyteTwo) {
    const LibraryLock lock;
    return kinovex::usb::writeToController_usb(buffer, bufferSize, command, extrabyteOne,
                                               extrabyteTwo);
}

uint8_t readFromController_usb(uint8_t* buffer, uint8_t bufferSize, uint8_t command,
                               uint8_t extrabyteOne, uint8_t extrabyteTwo) {
    const LibraryLock lock;
    return kinovex::usb::readFromController_usb(buffer, bufferSize, command, extrabyteOne,
                                                extrabyteTwo);
}

// USB discovery.

int usbOpenDevice(usb_dev_handle** device, int vendorID, const char* vendorNamePattern,
                  int productID, const char* productNamePattern, const char* serialNamePattern,
                  FILE* printMatchingDevicesFp, FILE* warningsFp) {
    // The lock ends with the search, but on 0 the opened handle passes to the caller, who must
    // usb_close it. An ID of 0 and a null pattern leave that property unrestricted. When the
    // strings are readable but no device matches, the result is 3 and a handle that was null stays
    // null.
    const LibraryLock lock;
    return kinovex::discovery::usbOpenDevice(device, vendorID, vendorNamePattern, productID,
                                             productNamePattern, serialNamePattern,
                                             printMatchingDevicesFp, warningsFp);
}

// Returns the character count without the terminating zero, at most buflen - 1. In the fallback on
// the raw descriptor, a length byte of 10 means 10 / 2 - 1 = 4 characters, cut to 2 when buflen is
// 3; a descriptor of the wrong type or under two bytes gives 0. The handle stays open for the
// caller.
int usbGetStringAscii(usb_dev_handle* dev, int index, char* buf, int buflen) {
    const LibraryLock lock;
    return kinovex::discovery::usbGetStringAscii(dev, index, buf, buflen);
}

} // extern "C"
