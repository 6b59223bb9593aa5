#ifndef KINOVEX_DISCOVERY_CODES_H
#define KINOVEX_DISCOVERY_CODES_H

/* What USB discovery returns (usbOpenDevice); the USB transport turns every one but DEVICE_OK
 * into SERVO_ERR_OPEN. */
#define DEVICE_OK 0
#define DEVICE_ERR_ACCESS 1
#define DEVICE_ERR_NOT_FOUND 3

#endif
