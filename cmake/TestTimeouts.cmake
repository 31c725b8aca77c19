# How long one CTest test may run before it counts as hung and fails. Each is
# the slowest test of its kind measured with both cores busy beside it, with
# a wide margin; a hang then costs about a minute, not CTest's ten.
# The few tests registered without one (fuzz corpora, the Wine server) get
# the --timeout of scripts/test and scripts/test-windows.
set(UPDATER_TIMEOUT_UNIT 60 CACHE STRING "Seconds one unit test may take")
set(UPDATER_TIMEOUT_INTEGRATION 120 CACHE STRING "Seconds one integration test may take")
set(UPDATER_TIMEOUT_E2E 240 CACHE STRING "Seconds one end-to-end run may take")
# Under Wine one test is a whole suite, and every start of a program costs a moment.
set(UPDATER_TIMEOUT_WINE_SUITE 300 CACHE STRING "Seconds one suite under Wine may take")
set(UPDATER_TIMEOUT_WINE_E2E 300 CACHE STRING "Seconds one end-to-end run under Wine may take")
