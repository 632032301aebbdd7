#pragma once
// Resource ids of the window program (shared by its .rc file and its code).

#define TKV_IDI_APP 1
#define TKV_IDI_STOP 101
#define TKV_IDI_REFRESH 102
