// Every loaded model and animation set, kept in record lists.
#pragma once

void ModelStore_Init();
