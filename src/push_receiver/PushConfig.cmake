# Deployment values of the push receiver (the push project, the service hosts),
# fixed at build time in one generated header. The values below are
# placeholders that name no real project; a deployment sets its own with -D.
# With TKXFB_LOOPBACK_ENDPOINTS (on in builds with tests) every host is
# 127.0.0.1 and the receiver reaches the local push-service simulator: its ports
# and the test CA then come from the environment of the test or `make run`.
include_guard(GLOBAL)

option(TKXFB_LOOPBACK_ENDPOINTS "Point tkxfb at the push-service simulator on 127.0.0.1" ${TKX_BUILD_TESTS})

set(TKXFB_PROJECT_ID "placeholder-push-project" CACHE STRING "Push project id")
set(TKXFB_API_KEY "placeholder-api-key-0000000000000000000" CACHE STRING "Push project API key (39 characters)")
set(TKXFB_APP_ID "1:000000000000:android:0000000000000000" CACHE STRING "Push project application id")
set(TKXFB_WEB_ORIGIN "https://www.talvexvpn.invalid" CACHE STRING "Web origin of the push registration")
set(TKXFB_APP_SERVER_KEY "BIsk_eEKqkikCtJG0-3Hi39xgvn89aWkgCeYJN4qBTiR409rll_P1UUWuoy0OF3p1pipUN-rMeao1dQJCtiXkJo"
    CACHE STRING "Web-push application server key (base64url P-256 point)")
set(TKXFB_SUBTYPE_DOMAIN "push.talvexvpn.invalid" CACHE STRING "Domain of the web-push subtype")
set(TKXFB_MCS_LOGIN_DOMAIN "mcs.push.invalid" CACHE STRING "Login domain of the MCS connection")
set(TKXFB_MCS_PORT 5228 CACHE STRING "Port of the MCS endpoint")
# Longest quiet spell of an established MCS connection: the server pings well
# within it, so silence past it means the connection is dead.
set(TKXFB_MCS_SILENCE_LIMIT_MS 1800000 CACHE STRING "Silence that ends the MCS connection (ms)")
if(TKXFB_LOOPBACK_ENDPOINTS)
  set(TKXFB_CHECKIN_HOST "127.0.0.1")
  set(TKXFB_INSTALLATIONS_HOST "127.0.0.1")
  set(TKXFB_REGISTRATIONS_HOST "127.0.0.1")
  set(TKXFB_FCM_SEND_HOST "127.0.0.1")
  set(TKXFB_MCS_HOST "127.0.0.1")
else()
  set(TKXFB_CHECKIN_HOST "checkin.push.invalid" CACHE STRING "Check-in and GCM registration host")
  set(TKXFB_INSTALLATIONS_HOST "installations.push.invalid" CACHE STRING "Installations host")
  set(TKXFB_REGISTRATIONS_HOST "registrations.push.invalid" CACHE STRING "FCM registrations host")
  set(TKXFB_FCM_SEND_HOST "send.push.invalid" CACHE STRING "FCM send host")
  set(TKXFB_MCS_HOST "mcs.push.invalid" CACHE STRING "MCS endpoint host")
endif()

set(TKXFB_CONFIG_DIR ${CMAKE_BINARY_DIR}/push_config)
configure_file(${CMAKE_CURRENT_LIST_DIR}/PushConfigValues.h.in ${TKXFB_CONFIG_DIR}/PushConfigValues.h @ONLY)

# The values, for the receiver and for the simulator that stands in for the service.
add_library(tkxfb_config INTERFACE)
target_include_directories(tkxfb_config INTERFACE ${TKXFB_CONFIG_DIR})

# The receiver's flow needs the values and the HTTP client of the common library.
if(TARGET tkxfb_core)
  target_link_libraries(tkxfb_core PUBLIC tkxfb_config common)
endif()
