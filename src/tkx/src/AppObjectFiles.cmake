# The application object and the program's run, in src/tkx/src beside the application core
# but built into tkx_app (src/tkx/CMakeLists.txt): they compose the web transport, the account
# data and VPN control, which themselves build on tkx_core.
set(TKX_APP_OBJECT_FILES
  AppServices.h
  LoopbackServices.cpp LoopbackServices.h
  QmlRegistration.cpp QmlRegistration.h
  RethrowLogout.cpp RethrowLogout.h
  SubscriptionUrl.cpp SubscriptionUrl.h
  TalvexProgram.cpp TalvexProgram.h
  TKXApplication.cpp TKXApplication.h
  TKXApplicationEvents.cpp
  TKXApplicationInterface.cpp
  TKXApplicationQml.cpp
  TKXApplicationSession.cpp
  main.cpp)
