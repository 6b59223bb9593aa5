#ifndef KINOVEX_SERVO_FUNCTIONS_UART_H
#define KINOVEX_SERVO_FUNCTIONS_UART_H

// Serial variant of the seven device operations: one line of ASCII per call at 9600 baud, over
// the driver's port used_comport. The exported functions of the same names (exported.h) take the
// library lock and call these, which never lock.

#include "kinovex_types.h"

#include <cstdint>

// The serial port index the transport opens, exported as data.
extern "C" {
KINOVEX_DATA extern std::int32_t used_comport;
}

namespace kinovex::uart {

void setComport(std::uint8_t port);

std::uint8_t setServo_uart(std::uint8_t servoNr, std::uint8_t servoIn, std::uint8_t servoSpeedIn);
std::uint8_t getServo_uart(std::uint8_t servoNr, std::uint8_t* servo, std::uint8_t* servoSpeed);
std::uint8_t setServos_uart(std::uint8_t* servoValues, std::uint8_t* servoSpeeds,
                            std::uint8_t numberOfServos);
std::uint8_t getServos_uart(std::uint8_t* servoValues, std::uint8_t* servoSpeeds,
                            std::uint8_t numberOfServos);
std::uint8_t setConfigServo_uart(std::uint8_t servoNr, std::uint8_t servoMin,
                                 std::uint8_t servoMax);
std::uint8_t getConfigServo_uart(std::uint8_t servoNr, std::uint8_t* servoMin,
                                 std::uint8_t* servoMax);
std::uint8_t isNotInMotion_uart(std::uint8_t* isNotInMotionBool);

std::uint8_t openDevice_uart();
void closeDevice_uart();
std::uint8_t writeToController_uart(std::uint8_t* buffer, std::uint8_t bufferSize,
                                    std::uint8_t withProof);
std::uint8_t readFromController_uart(std::uint8_t* buffer, std::uint8_t bufferSize);

} // namespace kinovex::uart

#endif
