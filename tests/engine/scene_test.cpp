/*
 * Checks the engine's scene graph through a running player: component lifecycle, lookup, cloning,
 * parenting and transforms. A recording component appends each callback to the fixture's event
 * list, and the tests compare that list with an exact sequence, so a missing, extra or reordered
 * call fails. Creating, activating and destroying take effect within the call itself, while start,
 * update and gui come only from passes made by frames. Tests therefore alternate scene edits with
 * frame runs and often clear the list first to drop the setup events. The transform tests compare
 * floats within a tolerance.
 */
#include "engine/scene.h"

#include <gmock/gmock.h>

#include <glm/gtc/epsilon.hpp>

#include "engine/components.h"
#include "engine/player.h"
#include "player_fixture.h"

namespace {

using ::testing::ElementsAre;

// Records its callbacks as "name:callback" into a shared list.
class Recorder final : public engine::Component {
 public:
  // The list is borrowed, and clone() passes the same pointer on, so the callbacks of a copy land
  // in the list of its original. The label tells several recorders apart in it.
  explicit Recorder(std::vector<std::string>* events, std::string label = "r") : events_(events), label_(label) {}
  std::string_view type_name() const override { return "Recorder"; }
  // A clone takes the list and the label only. It starts without the update hook and without
  // fail_in, so a copied recorder neither edits the scene nor throws.
  std::shared_ptr<engine::Component> clone() const override { return std::make_shared<Recorder>(events_, label_); }

  // Runs after "update" has been recorded, so the event precedes whatever the hook causes. When
  // fail_in is "update", record() throws first and the hook is not reached.
  std::function<void(Recorder&)> on_update_do;
  std::string fail_in;

 protected:
  void awake() override { record("awake"); }
  void on_enable() override { record("enable"); }
  void start() override { record("start"); }
  void update() override {
    record("update");
    if (on_update_do) on_update_do(*this);
  }
  void on_gui() override { record("gui"); }
  void on_disable() override { record("disable"); }
  void on_destroy() override { record("destroy"); }

 private:
  // The event is stored before the throw, so a failing callback still shows in the list and the
  // tests can see that it ran.
  void record(const std::string& callback) {
    events_->push_back(label_ + ":" + callback);
    if (callback == fail_in) throw engine::Error("failed in " + callback);
  }
  std::vector<std::string>* events_;
  std::string label_;
};

class SceneTest : public halvo::testing::PlayerTest {
 protected:
  engine::Scene& scene() { return player().scene(); }
  std::vector<std::string> events;
};

TEST_F(SceneTest, LifecycleRunsInOrderAndStartComesBeforeTheFirstUpdate) {
  engine::GameObject& object = scene().create_object("A");
  object.add_component<Recorder>(&events);
  EXPECT_THAT(events, ElementsAre("r:awake", "r:enable"));
  // Two frames give one start but two update and gui pairs: start belongs to the component's first
  // frame, not to each one.
  run_frames(2);
  EXPECT_THAT(events, ElementsAre("r:awake", "r:enable", "r:start", "r:update", "r:gui", "r:update", "r:gui"));
  events.clear();
  // The frame run while the object is inactive adds nothing. Activating again gives enable without
  // a second awake or start, and destroying a live, enabled component sends disable before
  // destroy.
  object.set_active(false);
  run_frames(1);
  object.set_active(true);
  scene().destroy(object);
  EXPECT_THAT(events, ElementsAre("r:disable", "r:enable", "r:disable", "r:destroy"));
}

TEST_F(SceneTest, AnInactiveObjectAwakesWhenFirstActivatedAndADisabledComponentStaysQuiet) {
  engine::GameObject& parent = scene().create_object("P");
  parent.set_active(false);
  engine::GameObject& child = scene().create_object("C");
  // The child is active itself but sits under an inactive parent, so adding a component to it
  // triggers no awake yet.
  child.set_parent(&parent);
  auto& recorder = child.add_component<Recorder>(&events);
  run_frames(1);
  EXPECT_TRUE(events.empty());
  // Awake depends on the object being active, enable and start on the component being enabled as
  // well. Switching the parent on therefore yields awake alone, and the rest follows
  // set_enabled(true).
  recorder.set_enabled(false);
  parent.set_active(true);
  run_frames(1);
  EXPECT_THAT(events, ElementsAre("r:awake"));
  recorder.set_enabled(true);
  run_frames(1);
  EXPECT_THAT(events, ElementsAre("r:awake", "r:enable", "r:start", "r:update", "r:gui"));
}

TEST_F(SceneTest, AFailingCallbackIsLoggedAndTheFrameGoesOn) {
  engine::GameObject& object = scene().create_object("A");
  auto& failing = object.add_component<Recorder>(&events, "a");
  // One throw must cost only that one callback: "b" still gets its update in the same pass, and
  // "a" itself still gets its gui later in the frame.
  failing.fail_in = "update";
  object.add_component<Recorder>(&events, "b");
  events.clear();
  run_frames(1);
  EXPECT_THAT(events, ElementsAre("a:start", "b:start", "a:update", "b:update", "a:gui", "b:gui"));
  ASSERT_EQ(log_lines().size(), 1u);
  EXPECT_EQ(log_lines()[0].level, engine::LogLevel::Exception);
  EXPECT_EQ(log_lines()[0].text, "Unhandled exception: failed in update");
}

TEST_F(SceneTest, CallbacksRunOverACopySoTheyMayCreateAndDestroyObjects) {
  engine::GameObject& spawner = scene().create_object("Spawner");
  auto& recorder = spawner.add_component<Recorder>(&events, "s");
  // The new object awakes inside the call that creates it, but the update pass already runs over
  // its copy of the list, so there is no n:start or n:update in this frame. The gui pass begins
  // later and picks it up, which is why n:gui comes before n:start. The spawner is destroyed at
  // once and gets no gui.
  recorder.on_update_do = [this](Recorder& self) {
    scene().create_object("Spawned").add_component<Recorder>(&events, "n");
    scene().destroy(self.game_object());
  };
  events.clear();
  run_frames(1);
  EXPECT_THAT(events, ElementsAre("s:start", "s:update", "n:awake", "n:enable", "s:disable", "s:destroy", "n:gui"));
  EXPECT_EQ(scene().find("Spawner"), nullptr);
  ASSERT_NE(scene().find("Spawned"), nullptr);
  run_frames(1);
  // The list still holds the first frame's seven events, so only the last three are compared: the
  // delayed start now comes before the first update.
  EXPECT_THAT(std::vector<std::string>(events.end() - 3, events.end()), ElementsAre("n:start", "n:update", "n:gui"));
}

// The passes hold plain pointers to the components they go over: an object
// destroyed during one stays allocated until no pass runs, also when a
// callback starts a pass of its own.
TEST_F(SceneTest, APassStartedFromACallbackFreesNothingThatTheOuterPassStillHolds) {
  engine::GameObject& first = scene().create_object("First");
  auto& recorder = first.add_component<Recorder>(&events, "f");
  scene().create_object("Second").add_component<Recorder>(&events, "s");
  recorder.on_update_do = [this](Recorder& self) {
    self.on_update_do = nullptr;
    scene().destroy(*scene().find("Second"));
    // The nested pass updates First a second time. When it returns, the outer pass reaches Second,
    // which is destroyed by then and must be skipped, so the list has no s:update and no s:gui.
    scene().update();
  };
  events.clear();
  run_frames(1);
  EXPECT_THAT(events, ElementsAre("f:start", "s:start", "f:update", "s:disable", "s:destroy", "f:update", "f:gui"));
}

TEST_F(SceneTest, RefsReadAbsentOnceTheirTargetIsDestroyed) {
  engine::GameObject& object = scene().create_object("A");
  engine::Ref<engine::GameObject> ref(&object);
  // The refs do not keep their targets alive. Destroying the object makes the ref to its component
  // read absent too, not just the ref to the object.
  engine::Ref<engine::Camera> camera(&object.add_component<engine::Camera>());
  EXPECT_TRUE(ref);
  EXPECT_TRUE(camera);
  scene().destroy(object);
  run_frames(1);  // the object's memory goes here; the refs must not care
  EXPECT_FALSE(ref);
  EXPECT_FALSE(camera);
  // An absent ref can be tested through get(), which gives null, while dereferencing it throws
  // instead of yielding a dead object. A default-constructed ref behaves as absent as well.
  EXPECT_EQ(ref.get(), nullptr);
  EXPECT_THROW(*camera, engine::NullReferenceError);
  EXPECT_FALSE(engine::Ref<engine::Camera>());
}

TEST_F(SceneTest, FindsByPathAndTheFirstLiveActiveEnabledComponent) {
  engine::GameObject& canvas = scene().create_object("Canvas");
  engine::GameObject& background = scene().create_object("Background");
  background.set_parent(&canvas);
  engine::GameObject& deeper = scene().create_object("Deeper");
  deeper.set_parent(&background);
  // Paths start at a root object, with or without a leading slash, and match case. "Background"
  // alone gives null because that object is a child of Canvas, and "canvas" differs in case.
  const std::pair<const char*, engine::GameObject*> paths[] = {
      {"Canvas", &canvas},         {"Canvas/Background", &background}, {"/Canvas/Background/Deeper", &deeper},
      {"Background", nullptr},     {"Canvas/Nothing", nullptr},        {"canvas", nullptr},
  };
  for (const auto& [path, expected] : paths) EXPECT_EQ(scene().find(path), expected) << path;

  // Two cameras exist but neither qualifies: one has an inactive object, the other is itself
  // disabled. The search must pass over both and give null.
  auto& inactive_camera = scene().create_object("Off").add_component<engine::Camera>();
  inactive_camera.game_object().set_active(false);
  auto& disabled_camera = scene().create_object("Disabled").add_component<engine::Camera>();
  disabled_camera.set_enabled(false);
  EXPECT_EQ(scene().find_first_component<engine::Camera>(), nullptr);
  auto& camera = deeper.add_component<engine::Camera>();
  EXPECT_EQ(scene().find_first_component<engine::Camera>(), &camera);
  // No frame runs between the destroy and the search, so a destroyed component has to be left out
  // at once, not only when its memory goes.
  scene().destroy(deeper);
  EXPECT_EQ(scene().find_first_component<engine::Camera>(), nullptr);
}

TEST_F(SceneTest, InstantiateMakesADeepLiveCopyOfADetachedTemplate) {
  auto root = std::make_shared<engine::GameObject>("Screen");
  root->transform().set_local_position({1, 2, 3});
  root->add_component<Recorder>(&events, "root");
  auto child = std::make_shared<engine::GameObject>("UIRoot");
  child->set_parent(root.get());
  child->add_component<engine::Canvas>();
  child->add_component<engine::RectTransform>().set_size(1920, 1080);
  // Switched off on the template so that the copy can be checked for carrying the flag over.
  child->set_active(false);
  EXPECT_TRUE(events.empty());  // a template outside the scene gets no callbacks

  // Only the top object's name gets the "(Clone)" suffix; the child keeps its own. The copy
  // becomes a scene root and runs its callbacks, while the template stays detached and silent,
  // hence a single awake and enable.
  engine::GameObject& copy = scene().instantiate(*root);
  EXPECT_EQ(copy.name(), "Screen(Clone)");
  EXPECT_TRUE(copy.live());
  EXPECT_EQ(copy.parent(), nullptr);
  EXPECT_EQ(copy.transform().local_position(), glm::vec3(1, 2, 3));
  ASSERT_EQ(copy.children().size(), 1u);
  engine::GameObject& child_copy = *copy.children()[0];
  EXPECT_EQ(child_copy.name(), "UIRoot");
  EXPECT_FALSE(child_copy.active_self());
  // Different addresses prove that the components were cloned and are not shared with the
  // template.
  EXPECT_NE(child_copy.get_component<engine::Canvas>(), child->get_component<engine::Canvas>());
  EXPECT_EQ(child_copy.get_component<engine::RectTransform>()->width(), 1920);
  EXPECT_THAT(events, ElementsAre("root:awake", "root:enable"));
  EXPECT_FALSE(root->live());
  EXPECT_EQ(scene().roots().size(), 1u);
}

TEST_F(SceneTest, ReparentingKeepsWorldPlacementUnlessAskedNotTo) {
  engine::GameObject& parent = scene().create_object("Parent");
  parent.transform().set_local_position({10, 0, 0});
  parent.transform().set_local_euler_angles({0, 90, 0});
  parent.transform().set_local_scale({2, 2, 2});
  engine::GameObject& object = scene().create_object("Object");
  object.transform().set_local_position({0, 0, 5});

  // By default the local values are recomputed to keep the world placement: under a parent scaled
  // by 2, the local scale becomes 1 / 2 = 0.5.
  object.set_parent(&parent);
  glm::vec3 world = object.transform().world_position();
  EXPECT_TRUE(glm::all(glm::epsilonEqual(world, glm::vec3(0, 0, 5), 1e-4f)));
  EXPECT_TRUE(glm::all(glm::epsilonEqual(object.transform().local_scale(), glm::vec3(0.5f), 1e-4f)));
  // Back at the root: the local placement is the world placement again.
  object.set_parent(nullptr);
  EXPECT_TRUE(glm::all(glm::epsilonEqual(object.transform().local_position(), glm::vec3(0, 0, 5), 1e-4f)));
  EXPECT_EQ(scene().roots().size(), 2u);

  // With false the local values stay and the world placement changes: (0, 0, 5) scaled by 2 is (0,
  // 0, 10), turned 90 degrees about y it is (10, 0, 0), and the parent's position makes it (20, 0,
  // 0).
  object.set_parent(&parent, false);
  EXPECT_TRUE(glm::all(glm::epsilonEqual(object.transform().world_position(), glm::vec3(20, 0, 0), 1e-4f)));
  // The object is a child of parent at this point, so this would close a loop in the hierarchy and
  // is refused.
  EXPECT_THROW(parent.set_parent(&object), engine::Error);
}

TEST_F(SceneTest, RotationsFollowEulerAnglesInLocalSpace) {
  engine::Transform& transform = scene().create_object("A").transform();
  transform.set_local_euler_angles({30, 45, 60});
  glm::vec3 angles = transform.local_euler_angles();
  EXPECT_TRUE(glm::all(glm::epsilonEqual(angles, glm::vec3(30, 45, 60), 1e-3f)));
  transform.set_local_euler_angles({0, 90, 0});
  transform.rotate({90, 0, 0});  // about the object's own x axis, which now points along -z
  // The x turn applies first and takes up to +z, then the y turn takes +z to +x. A rotation about
  // the world's x axis would leave up at (0, 0, 1) instead, so this tells the two apart.
  glm::vec3 up = transform.local_rotation() * glm::vec3(0, 1, 0);
  EXPECT_TRUE(glm::all(glm::epsilonEqual(up, glm::vec3(1, 0, 0), 1e-4f)));
  // A negative angle reads back as its positive equivalent, -90 + 360 = 270, so callers cannot
  // expect the number they set.
  transform.set_local_euler_angles({0, -90, 0});
  EXPECT_NEAR(transform.local_euler_angles().y, 270.0f, 1e-3f);
}

TEST_F(SceneTest, ADetachedObjectMovedUnderALiveOneComesToLife) {
  engine::GameObject& canvas = scene().create_object("Canvas");
  auto screen = std::make_shared<engine::GameObject>("Screen");
  screen->add_component<Recorder>(&events);
  // Attaching to a live parent is what brings the detached object to life: its component, silent
  // until now, gets awake and enable inside this call.
  screen->set_parent(&canvas);
  EXPECT_TRUE(screen->live());
  EXPECT_EQ(scene().find("Canvas/Screen"), screen.get());
  EXPECT_THAT(events, ElementsAre("r:awake", "r:enable"));
  auto outside = std::make_shared<engine::GameObject>("Outside");
  // The opposite move, a live object under a detached one, is refused.
  EXPECT_THROW(canvas.set_parent(outside.get()), engine::Error);
}

}  // namespace
