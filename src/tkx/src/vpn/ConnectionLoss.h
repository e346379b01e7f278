// What the home page is told of a connection that dropped while the user still wants it: nothing,
// that it is being made again, or that it is being made again while the kill switch holds the
// traffic back.
#pragma once

enum class ConnectionLoss { None, Reconnecting, ReconnectingTrafficHeld };
