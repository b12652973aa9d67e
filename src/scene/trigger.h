#pragma once

// Empties the trigger list (a new scene script starts with no triggers).
void trigger_list_clear();
