// Starting the program when the user signs in to the system: the program's value under the
// current user's Run key.
#pragma once

// On: the value named after the application holds the program's path; off: no such value.
void setAutostart(bool on);
