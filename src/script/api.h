// The native functions behind the 68 global script functions, one per distinct
// behaviour. Each subsystem defines its own in its *_api.cpp.
#pragma once

// Only pointers to the state are passed here, so this declaration is enough and users of the
// header need no Lua headers. Each function has the shape Lua expects of a C function: it reads
// its arguments from the stack and returns how many results it pushed.
struct lua_State;

// render
int api_SetBufferTexture(lua_State* L);
// app
int api_Get_Mouse(lua_State* L);
// audio
int api_Audio_Configure(lua_State* L);
int api_Audio_SoundFile_add(lua_State* L);
int api_Audio_Sound_Set_Flag(lua_State* L);
// scene
int api_Entity_Set_Direction(lua_State* L);
// render
int api_Camera_Position(lua_State* L);
int api_Camera_Instance_Look(lua_State* L);
// app
int api_Get_API(lua_State* L);
// model
int api_Instance_Animation_Set_Frame(lua_State* L);
int api_Instance_Animation_Set_Speed(lua_State* L);
int api_Instance_Animation_Set_Play(lua_State* L);
int api_Instance_Animation_Set_Loop(lua_State* L);
int api_Instance_Animation_Set_Interpolation(lua_State* L);
int api_Instance_Animation_Set_Reverse(lua_State* L);
int api_Instance_Animation_Set_Ignore(lua_State* L);
// scene
int api_Entity_Get_Instance(lua_State* L);
// model
int api_Model_add(lua_State* L);
int api_Animation_add(lua_State* L);
// render
int api_InstanceBuffer_Set_Capacity(lua_State* L);
int api_VRAMBuffers_allocate(lua_State* L);
int api_VRAM_Instance_Create(lua_State* L);
// model
int api_Instance_Animations_Set_Capacity(lua_State* L);
int api_Instance_Set_Animation(lua_State* L);
// render
int api_Fill_VRAM_Buffer(lua_State* L);
// scene
int api_Entity_Create(lua_State* L);
int api_Entity_Set_VRAM_Instance(lua_State* L);
int api_Entity_Set_VRAM_Scale(lua_State* L);
// nav
int api_Scene_Set_Map(lua_State* L);
// script
int api_Script_Destroy(lua_State* L);
int api_Script_Load(lua_State* L);
int api_Script_This(lua_State* L);
int api_Scene_Set_Script_File(lua_State* L);
int api_Scene_Set_Script(lua_State* L);
// scene
int api_Scene_Trigger_add(lua_State* L);
// nav
int api_Scene_Find_Node_EXT(lua_State* L);
int api_Scene_Find_Node(lua_State* L);
// scene
int api_Entity_Teleport(lua_State* L);
// Returns x and y as two numbers, a snapshot that later movement does not change.
int api_Entity_Get_Position_EXT(lua_State* L);
int api_Entity_Get_Position(lua_State* L);
// Takes coordinates as arguments 2 and 3, while Entity_Goto takes a handle as argument 2 and
// ignores the third, so move and turn are arguments 4 and 5 in both.
int api_Entity_Goto_EXT(lua_State* L);
int api_Entity_Goto(lua_State* L);
int api_Entity_Movement(lua_State* L);
int api_Entity_Path_Set(lua_State* L);
int api_Entity_Path_Clear(lua_State* L);
// Returns nothing when no path is followed, so the script can test for nil.
int api_Entity_Get_Path(lua_State* L);
// The answer depends on where the body stands now, so a script following a path asks again as the
// entity moves.
int api_Entity_Path_Get_XY(lua_State* L);
int api_Entity_Get_ID(lua_State* L);
int api_Entity_Get_Data(lua_State* L);
int api_Entity_Set_Data(lua_State* L);
int api_Entity_Set_Sensor(lua_State* L);
// The test is one-way: the second entity is looked for in the cone of the first. Walls between
// them are not considered.
int api_Entity_Sensor_Check_Entity(lua_State* L);
int api_Entity_Sensor_Update(lua_State* L);
// nav
int api_Path_Find(lua_State* L);
int api_Path_Destroy(lua_State* L);
// render
int api_VRAM_Buffer_Clear(lua_State* L);
// model
int api_Model_delete_all(lua_State* L);
int api_Model_delete_Stack(lua_State* L);
// script
int api_V2Distance(lua_State* L);
int api_V2Degrees_EXT(lua_State* L);
int api_V2Normalize_EXT(lua_State* L);
int api_V2Length_EXT(lua_State* L);
int api_print2D(lua_State* L);
