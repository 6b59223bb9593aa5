# Read by ctest before it runs anything: the tests choose the controller and the trace themselves,
# so a KINOVEX_USB_SERIAL or KINOVEX_DEBUG left in the caller's shell must not reach them.
unset(ENV{KINOVEX_USB_SERIAL})
unset(ENV{KINOVEX_DEBUG})
