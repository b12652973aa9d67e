// Slot playback: the per-tick advance on hand-made animations, and the slot script
// functions on a real LuaJIT state.
#include <lua.hpp>

#include "model/store.h"
#include "model_fixture.h"
#include "render/skinning.h"

namespace {

// One pose per frame; `frames` frames, one entry over all of them.
struct Clip {
  std::vector<PoseTransform> frames;
  IqmAnim entry{};
  Animation animation{};
  explicit Clip(uint32_t count, float framerate = 30) {
    // Each frame has its own pose element, so the tests can tell which frame was selected by
    // comparing addresses.
    for (uint32_t f = 0; f < count; ++f) frames.push_back(pose(Vec3{float(f), 0, 0}));
    entry = IqmAnim{0, 0, count, framerate, 0};
    // These pointers lead into this object's own vector and entry, so a Clip has to stay where it
    // was built: a copy's animation would still point at the original.
    animation = Animation{1, 1, count, frames.data(), &entry};
  }
};

// Records next_frame after each tick rather than frame, which is one tick behind and would show
// the starting position first.
std::vector<float> advance(InstanceAnimation* slot, int ticks, float time_scale = 1) {
  std::vector<float> positions;
  for (int i = 0; i < ticks; ++i) {
    InstanceAnimation_Advance(slot, time_scale);
    positions.push_back(slot->next_frame);
  }
  return positions;
}

// The start goes into next_frame because the first advance moves that value into frame and steps
// on from it. Setting frame instead would be overwritten. The entry index stays 0 and both pose
// pointers start null.
InstanceAnimation slot_at(Animation* animation, uint8_t flags, float next_frame, float speed = 1) {
  InstanceAnimation slot{};
  slot.animation = animation;
  slot.flags = flags;
  slot.next_frame = next_frame;
  slot.speed = speed;
  return slot;
}

using Seq = std::vector<float>;

}  // namespace

TEST(Advance, LoopClampAndDirection) {
  Clip clip(10);
  struct Case {
    const char* name;
    uint8_t flags;
    float start;
    Seq want;
  };
  // With 30 frames a second, speed 1 and time scale 1, a tick moves one frame. Over 10 frames a
  // loop goes from 9 to 0, or from 0 to 9 in reverse, while a slot without the loop flag stays at
  // 9 or 0. The last case has the loop flag but not the play flag, so it must not move.
  const Case cases[] = {
      {"looping", ANIM_PLAY | ANIM_LOOP, 7, {8, 9, 0, 1}},
      {"looping in reverse", ANIM_PLAY | ANIM_LOOP | ANIM_REVERSE, 3, {2, 1, 0, 9, 8}},
      {"clamped at the last frame", ANIM_PLAY, 7, {8, 9, 9, 9}},
      {"clamped at 0 in reverse", ANIM_PLAY | ANIM_REVERSE, 2, {1, 0, 0}},
      {"stopped", ANIM_LOOP, 4, {4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstanceAnimation slot = slot_at(&clip.animation, c.flags, c.start);
    EXPECT_EQ(advance(&slot, int(c.want.size())), c.want);
  }
  // Speed and time scale multiply the step; a loop that overshoots wraps by the count.
  InstanceAnimation slot = slot_at(&clip.animation, ANIM_PLAY | ANIM_LOOP, 8, 0.5f);
  // 0.5 * 2 is one frame a tick, so 8 goes to 9, then 10 wraps to 0.
  EXPECT_EQ(advance(&slot, 3, 2.0f), (Seq{9, 0, 1}));
  slot = slot_at(&clip.animation, ANIM_PLAY | ANIM_LOOP, 9.5f, 1);
  // 9.5 + 1 = 10.5, less the count of 10, is 0.5: the wrap keeps the fraction instead of
  // restarting at 0.
  EXPECT_EQ(advance(&slot, 1, 1.0f), (Seq{0.5f}));
  // The frame rate is taken against 30 ticks a second.
  Clip slow(10, 15);
  slot = slot_at(&slow.animation, ANIM_PLAY, 0);
  // 15 / 30 gives half a frame a tick.
  EXPECT_EQ(advance(&slot, 3), (Seq{0.5f, 1, 1.5f}));
}

// The pose shown lags the advance by a tick; the frame after the last is the first.
TEST(Advance, SelectsPosesOfTheLaggedFrame) {
  Clip clip(4);
  InstanceAnimation slot = slot_at(&clip.animation, ANIM_PLAY | ANIM_LOOP, 2.25f);
  // The old next_frame, 2.25, becomes frame. Its whole part picks poses 2 and 3 and its fraction
  // becomes the blend, while next_frame steps to 3.25. The second advance shows 3.25, whose
  // following frame, 4, wraps to 0.
  InstanceAnimation_Advance(&slot, 1);
  EXPECT_EQ(slot.frame, 2.25f);
  EXPECT_EQ(slot.next_frame, 3.25f);
  EXPECT_EQ(slot.blend, 0.25f);
  EXPECT_EQ(slot.frame_poses, &clip.frames[2]);
  EXPECT_EQ(slot.next_frame_poses, &clip.frames[3]);
  InstanceAnimation_Advance(&slot, 1);
  EXPECT_EQ(slot.frame_poses, &clip.frames[3]);
  EXPECT_EQ(slot.next_frame_poses, &clip.frames[0]);
  // A stopped slot still selects its poses; a negative position shows the last frame.
  slot = slot_at(&clip.animation, 0, -2);
  // Without the play flag there is no step, but the position is still clamped, so next_frame goes
  // from -2 to 0 while frame takes the old -2.
  InstanceAnimation_Advance(&slot, 1);
  EXPECT_EQ(slot.next_frame, 0.0f);
  EXPECT_EQ(slot.frame_poses, &clip.frames[3]);
  EXPECT_EQ(slot.next_frame_poses, &clip.frames[0]);
  // An entry inside a longer set starts at its first frame.
  Clip set(6);
  // The entry covers frames 2 to 4 of the set, so position 1 selects frame 3 and the one after it,
  // 4.
  set.entry.first_frame = 2;
  set.entry.num_frames = 3;
  slot = slot_at(&set.animation, 0, 1);
  InstanceAnimation_Advance(&slot, 1);
  EXPECT_EQ(slot.frame_poses, &set.frames[3]);
  EXPECT_EQ(slot.next_frame_poses, &set.frames[4]);
}

// Data the set cannot play gives no poses, so skinning leaves the slot out.
TEST(Advance, UnplayableDataSelectsNothing) {
  struct Case {
    const char* name;
    void (*spoil)(Clip*, InstanceAnimation*);
  };
  // The clip has 4 frames. Starting at 2 its entry would end at 6, past the set. Starting at
  // 0xFFFFFFFF the end wraps to 3 in 32 bits and would look in range, so the check must not rely
  // on a 32-bit sum.
  const Case cases[] = {
      {"entry index past the entries", [](Clip*, InstanceAnimation* s) { s->anim_index = 1; }},
      {"entry without frames", [](Clip* c, InstanceAnimation*) { c->entry.num_frames = 0; }},
      {"frames past the set", [](Clip* c, InstanceAnimation*) { c->entry.first_frame = 2; }},
      {"frame range overflowing", [](Clip* c, InstanceAnimation*) { c->entry.first_frame = 0xFFFFFFFFu; }},
      {"no poses", [](Clip* c, InstanceAnimation*) { c->animation.pose_count = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clip clip(4);
    InstanceAnimation slot = slot_at(&clip.animation, ANIM_PLAY, 1);
    // Selects real poses before the data is spoiled, so the nulls expected below prove that the
    // next advance clears old pointers rather than leaving them.
    InstanceAnimation_Advance(&slot, 1);
    ASSERT_NE(slot.frame_poses, nullptr);
    c.spoil(&clip, &slot);
    InstanceAnimation_Advance(&slot, 1);
    EXPECT_EQ(slot.frame_poses, nullptr);
    EXPECT_EQ(slot.next_frame_poses, nullptr);
  }
  InstanceAnimation unused{};
  InstanceAnimation_Advance(&unused, 1);  // no animation: nothing at all
  EXPECT_EQ(unused.next_frame, 0.0f);
}

namespace {

class SlotApiTest : public ModelTest {
 protected:
  // The base SetUp comes first because the file, the store and the Lua state all depend on it. The
  // single pose has no mask bits, so ten frames need no frame data. instance points straight into
  // the render tables, which lets tests compare the slots with what the scripts did.
  void SetUp() override {
    ModelTest::SetUp();
    IqmFileDesc f;
    IqmMesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.triangles = {0, 1, 2};
    f.meshes = {mesh};
    f.joints.resize(1);
    f.poses.resize(1);
    f.frame_count = 10;
    f.anims = {IqmAnimDesc{0, 10, 30, 0}};
    std::string path = dir.write("a.iqm", iqm_encode(f));
    run("model = Model_add('" + path + "'); anim = Animation_add('" + path + "')");
    run("VRAM_Instances(2); inst = VRAM_Instance_Create(0, model); Instance_Animations(inst, 3)");
    instance = static_cast<VramInstance*>(handle("inst"));
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(instance->slot_count, 3u);
  }
  VramInstance* instance = nullptr;
};

}  // namespace

TEST_F(SlotApiTest, SetAnimationBindsAStoppedSlot) {
  InstanceAnimation& s = instance->slots[1];
  // Dirties the fields first, so the checks can tell a reset from a value that was already zero.
  s.blend = 0.75f;
  s.flags = 0xFF;
  s.frame = s.next_frame = 5;
  run("Instance_Set_Animation(inst, 1, anim, 0)");
  EXPECT_EQ(s.animation, handle("anim"));
  EXPECT_EQ(s.flags, 0);
  EXPECT_EQ(s.anim_index, 0u);
  EXPECT_EQ(s.frame, 0.0f);
  EXPECT_EQ(s.next_frame, 0.0f);
  EXPECT_EQ(s.speed, 1.0f);
  EXPECT_EQ(s.blend, 0.75f);  // kept
  EXPECT_EQ(s.frame_poses, nullptr);
  run("Instance_Set_Animation(inst, 1, anim, 7, 0.5)");
  EXPECT_EQ(s.speed, 0.5f);
  // The file has one entry, yet 7 is stored as given; an index out of range only matters at the
  // advance, which then selects no poses.
  EXPECT_EQ(s.anim_index, 7u);
  // Not playing until told: an advance keeps the position.
  run("Instance_Set_Animation(inst, 1, anim, 0)");
  InstanceAnimation_Advance(&s, 1);
  EXPECT_EQ(s.next_frame, 0.0f);
  run("Instance_Animation_Set_Play(inst, 1, true)");
  InstanceAnimation_Advance(&s, 1);
  // One whole frame also shows that the last binding, given no speed, went back to 1 from the 0.5
  // set before it.
  EXPECT_EQ(s.next_frame, 1.0f);

  run("Instance_Animation_Set_Frame(inst, 1, 7); Instance_Animation_Set_Speed(inst, 1, 0.1)");
  EXPECT_EQ(s.frame, 7.0f);
  // Both positions are set; with frame alone, the next advance would go on from the old
  // next_frame.
  EXPECT_EQ(s.next_frame, 7.0f);
  EXPECT_EQ(s.blend, 0.0f);
  // Lua holds 0.1 as a double and the slot as a float, so the expected value is narrowed the same
  // way.
  EXPECT_EQ(s.speed, float(0.1));
}

TEST_F(SlotApiTest, FlagSettersChangeOnlyTheirBit) {
  struct Case {
    const char* function;
    uint8_t bit;
  };
  // Set_Interpolation and Set_Backwards drive the same bit, so the later call of the two wins.
  const Case cases[] = {
      {"Instance_Animation_Set_Play", ANIM_PLAY},
      {"Instance_Animation_Set_Loop", ANIM_LOOP},
      {"Instance_Animation_Set_Reverse", ANIM_REVERSE},
      {"Instance_Animation_Set_Interpolation", ANIM_INTERPOLATE},
      {"Instance_Animation_Set_Backwards", ANIM_INTERPOLATE},
      {"Instance_Animation_Set_Ignore", ANIM_IGNORE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    // All clear shows a stray bit being set, all set shows one being cleared, and 0x5A mixes both.
    for (uint8_t start : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x5A)}) {
      for (int s = 0; s < 3; ++s) instance->slots[s].flags = start;
      run(std::string(c.function) + "(inst, 2, true)");
      EXPECT_EQ(instance->slots[2].flags, start | c.bit);
      run(std::string(c.function) + "(inst, 2, false)");
      EXPECT_EQ(instance->slots[2].flags, start & ~c.bit);
      run(std::string(c.function) + "(inst, 2, 0)");  // any value but nil and false is true
      EXPECT_EQ(instance->slots[2].flags, start | c.bit);
      // A missing argument counts as nil, so it clears the bit.
      run(std::string(c.function) + "(inst, 2)");
      EXPECT_EQ(instance->slots[2].flags, start & ~c.bit);
      EXPECT_EQ(instance->slots[0].flags, start);
      EXPECT_EQ(instance->slots[1].flags, start);
    }
  }
}

// Out-of-range slots, null or foreign handles and bad animation handles do nothing.
TEST_F(SlotApiTest, BadArgumentsDoNothing) {
  for (int s = 0; s < 3; ++s) instance->slots[s] = InstanceAnimation{};
  // Keeps the array's address, since a refused resize must leave the same array and not an equal
  // copy.
  const InstanceAnimation* before = instance->slots;
  // 4294967296 and 4294967297 become slots 0 and 1 if cut to 32 bits, so the range must be checked
  // on the wide value. model and anim are real non-null pointers, so a null test alone would not
  // refuse them as instances. run also fails on a Lua error, so these calls have to return
  // quietly.
  run(R"(
    for _, slot in ipairs({-1, 3, 4294967296, 4294967297}) do
      Instance_Set_Animation(inst, slot, anim, 0)
      Instance_Animation_Set_Frame(inst, slot, 3)
      Instance_Animation_Set_Speed(inst, slot, 3)
      Instance_Animation_Set_Play(inst, slot, true)
      Instance_Animation_Set_Ignore(inst, slot, true)
    end
    for _, h in ipairs({model, anim}) do
      Instance_Set_Animation(h, 0, anim, 0)
      Instance_Animation_Set_Loop(h, 0, true)
      Instance_Animations(h, 2)
    end
    Instance_Set_Animation(nil, 0, anim, 0)
    Instance_Animations(nil, 4)
    Instance_Set_Animation(inst, 0, model, 0)
    Instance_Set_Animation(inst, 0, nil, 0)
    Instance_Animations(inst, -1)
  )");
  EXPECT_EQ(instance->slots, before);
  EXPECT_EQ(instance->slot_count, 3u);
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(instance->slots[s].animation, nullptr);
    EXPECT_EQ(instance->slots[s].flags, 0);
    EXPECT_EQ(instance->slots[s].speed, 0.0f);
  }
  // The model record was not written through.
  Model* model = static_cast<Model*>(handle("model"));
  EXPECT_EQ(model->vertex_count, 3u);
}

TEST_F(SlotApiTest, CapacityReplacesTheSlots) {
  // Binds a slot first, so the check after the resize shows that old bindings are dropped and not
  // carried over.
  run("Instance_Set_Animation(inst, 0, anim, 0)");
  run("Instance_Animations_Set_Capacity(inst, 5)");
  ASSERT_EQ(instance->slot_count, 5u);
  for (uint32_t s = 0; s < 5; ++s) EXPECT_EQ(instance->slots[s].animation, nullptr);  // fresh, zeroed
  // With no slots even index 0 is out of range, so both setters must return before touching the
  // null array.
  run("Instance_Animations(inst, 0); Instance_Set_Animation(inst, 0, anim, 0); "
      "Instance_Animation_Set_Play(inst, 0, true)");
  EXPECT_EQ(instance->slot_count, 0u);
  EXPECT_EQ(instance->slots, nullptr);
}
