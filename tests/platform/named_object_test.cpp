/*
 * Checks the named objects of the platform layer: shared areas, events, mutexes and window objects
 * share one namespace of files in an objects folder under the test's scratch folder, and a lock
 * file guards that namespace. The tests look at that folder directly to see when an object exists
 * and what mode it has. A peer process creates an object, prints "held 0" and holds it until its
 * input closes or it is killed, so the tests can watch an object's lifetime across processes. The
 * last tests cover a backing file shrunk under its mappings, which the layer survives, and a
 * foreign bus error, which it must not hide.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "platform/named_object.h"
#include "platform/shared_area.h"
#include "platform/sync.h"
#include "platform/window_object.h"
#include "tests/support/isolation.h"
#include "tests/support/peer_process.h"

namespace {

using namespace platform;

// objectFile gives the file that backs a name, so fileExists checks the namespace on disk rather
// than asking the API.
class NamedObjectTest : public IsolatedTest {
 protected:
  bool fileExists(const std::string& name) { return std::filesystem::exists(objectFile(name)); }
};

TEST_F(NamedObjectTest, LastHandleRemovesTheObject) {
  bool existed = true;
  // existed starts true, so reading false afterwards shows the call wrote it.
  SharedArea* first = CreateSharedArea("Area", 65536, &existed);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(existed);
  SharedArea* second = CreateSharedArea("Area", 65536, &existed);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(existed);
  SharedAreaView(first)[100] = 42;
  EXPECT_EQ(SharedAreaView(second)[100], 42) << "both handles see one area";

  // The file outlives the first close while second is still open. Third opens by name and adds a
  // handle, and the file is gone only after all three have closed.
  CloseSharedArea(first);
  EXPECT_TRUE(fileExists("Area"));
  SharedArea* third = OpenSharedArea("Area");
  ASSERT_NE(third, nullptr);
  CloseSharedArea(second);
  CloseSharedArea(third);
  EXPECT_FALSE(fileExists("Area"));
  EXPECT_EQ(OpenSharedArea("Area"), nullptr);
}

TEST_F(NamedObjectTest, ANamespaceLockThatIsNeverLetGoFailsTheOperationInsteadOfHanging) {
  Event* before = CreateNamedEvent("Before", true, false, nullptr);
  ASSERT_NE(before, nullptr);
  // Another holder of the namespace lock that never lets go (a process stopped while it held
  // it): operations give up after their budget.
  int holder = open((ObjectDirectory() + "/.lock").c_str(), O_RDWR);
  // When this process takes the lock file with flock, the layer sees another holder that never
  // lets go.
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  // Creation returns null instead of blocking. The existence check answers false even for
  // "Before", which does exist, because it cannot take the lock either.
  EXPECT_EQ(CreateNamedEvent("During", true, false, nullptr), nullptr);
  EXPECT_FALSE(NamedObjectExists("Before", ObjectKind::kEvent));
  close(holder);
  Event* after = CreateNamedEvent("After", true, false, nullptr);
  EXPECT_NE(after, nullptr);
  CloseNamedEvent(after);
  CloseNamedEvent(before);
}

TEST_F(NamedObjectTest, OpenExistingCreatesNothing) {
  EXPECT_EQ(OpenSharedArea("Nobody"), nullptr);
  EXPECT_EQ(OpenNamedEvent("Nobody"), nullptr);
  EXPECT_EQ(OpenNamedMutex("Nobody"), nullptr);
  EXPECT_FALSE(WindowObjectExists("Nobody"));
  EXPECT_FALSE(std::filesystem::exists(scratch() + "/objects")) << "not even the namespace";
}

// The folder is removed while a handle is still live, and the close must not create it again.
TEST_F(NamedObjectTest, ClosingDoesNotBringBackARemovedNamespace) {
  SharedArea* area = CreateSharedArea("Late", 4096, nullptr);
  ASSERT_NE(area, nullptr);
  std::filesystem::remove_all(scratch() + "/objects");
  CloseSharedArea(area);
  EXPECT_FALSE(std::filesystem::exists(scratch() + "/objects"));
}

TEST_F(NamedObjectTest, OneNamespaceForAllKinds) {
  Event* event = CreateNamedEvent("Shared", true, false, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(CreateSharedArea("Shared", 65536, nullptr), nullptr);
  EXPECT_EQ(OpenNamedMutex("Shared"), nullptr);
  EXPECT_FALSE(WindowObjectExists("Shared"));
  CloseNamedEvent(event);
}

// '.', '/' and ' ' are each percent-encoded, so "../a b/.x" becomes the single file
// %2E%2E%2Fa%20b%2F%2Ex inside the folder. A 300-character name and an empty name are both
// refused.
TEST_F(NamedObjectTest, NamesBecomeSafeFileNames) {
  WindowObject* window = CreateWindowObject("../a b/.x");
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(fileExists("%2E%2E%2Fa%20b%2F%2Ex"));
  EXPECT_TRUE(WindowObjectExists("../a b/.x"));
  CloseWindowObject(window);
  EXPECT_EQ(CreateWindowObject(std::string(300, 'n').c_str()), nullptr);
  EXPECT_EQ(CreateWindowObject(""), nullptr);
}

// A new object file is readable by its owner only (0600) until GrantEveryoneAccess makes it 0666.
// The folder itself is 01777: anyone may create files in it, and the sticky bit stops users from
// removing each other's files.
TEST_F(NamedObjectTest, AccessForEveryoneIsGrantedOnRequest) {
  SharedArea* area = CreateSharedArea("Guarded", 4096, nullptr);
  ASSERT_NE(area, nullptr);
  struct stat st;
  ASSERT_EQ(stat(objectFile("Guarded").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(GrantEveryoneAccess("Guarded"));
  ASSERT_EQ(stat(objectFile("Guarded").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  EXPECT_FALSE(GrantEveryoneAccess("Missing"));
  struct stat dir;
  ASSERT_EQ(stat((scratch() + "/objects").c_str(), &dir), 0);
  EXPECT_EQ(dir.st_mode & 07777, 01777u);
  CloseSharedArea(area);
}

// For each kind, the creator is killed without closing. Its file stays behind, yet no open of any
// kind accepts it as a live object.
TEST_F(NamedObjectTest, KilledCreatorLeavesNoLiveObject) {
  for (const char* kind : {"area", "event", "mutex", "window"}) {
    SCOPED_TRACE(kind);
    PeerProcess peer;
    ASSERT_TRUE(peer.start({"hold", kind, "Killed"}));
    ASSERT_TRUE(peer.expectLine("held 0"));
    EXPECT_TRUE(fileExists("Killed"));
    peer.kill(SIGKILL);
    EXPECT_EQ(peer.wait(), 128 + SIGKILL);

    EXPECT_EQ(OpenSharedArea("Killed"), nullptr);
    EXPECT_EQ(OpenNamedEvent("Killed"), nullptr);
    EXPECT_EQ(OpenNamedMutex("Killed"), nullptr);
    EXPECT_FALSE(WindowObjectExists("Killed"));
  }
  // Creating over a killed creator's leftover reports a new object and hands out memory that is
  // zero in every one of its 65536 bytes.
  PeerProcess peer;
  ASSERT_TRUE(peer.start({"hold", "area", "Fresh"}));
  ASSERT_TRUE(peer.expectLine("held 0"));
  peer.kill(SIGKILL);
  peer.wait();
  bool existed = true;
  SharedArea* area = CreateSharedArea("Fresh", 65536, &existed);
  ASSERT_NE(area, nullptr);
  EXPECT_FALSE(existed);
  for (int i = 0; i < 65536; ++i) ASSERT_EQ(SharedAreaView(area)[i], 0) << "at " << i;
  CloseSharedArea(area);
}

// The peer wrote 0x5A at bytes 0 and 15. After the peer exits, the handle in this process keeps
// the object alive for a second open, and the file goes only with the last close here.
TEST_F(NamedObjectTest, ObjectHeldElsewhereOutlivesItsCreator) {
  PeerProcess peer;
  ASSERT_TRUE(peer.start({"hold", "area", "Kept"}));
  ASSERT_TRUE(peer.expectLine("held 0"));
  SharedArea* area = OpenSharedArea("Kept");
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(SharedAreaView(area)[0], 0x5A);
  peer.closeInput();
  EXPECT_EQ(peer.wait(), 0);

  SharedArea* again = OpenSharedArea("Kept");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(SharedAreaView(again)[15], 0x5A);
  CloseSharedArea(again);
  CloseSharedArea(area);
  EXPECT_FALSE(fileExists("Kept"));
}

TEST_F(NamedObjectTest, AFileShrunkUnderItsHoldersIsSurvivedAndMadeAnewInPlace) {
  PeerProcess creator;
  ASSERT_TRUE(creator.start({"hold", "area", "Shrunk"}));
  ASSERT_TRUE(creator.expectLine("held 0"));
  SharedArea* area = OpenSharedArea("Shrunk");
  ASSERT_NE(area, nullptr);
  EXPECT_FALSE(NamedObjectLost(area));
  // Truncating the file to nothing leaves the holders' mappings past its end. The object reads as
  // damaged at once, but no fault is recorded until the memory is touched.
  ASSERT_EQ(truncate(objectFile("Shrunk").c_str(), 0), 0);
  EXPECT_TRUE(NamedObjectDamaged(area));
  EXPECT_FALSE(NamedObjectFaulted(area));
  EXPECT_FALSE(AnyNamedObjectFaulted());
  uint8_t* view = SharedAreaView(area);
  EXPECT_EQ(view[0], 0) << "the bus error is taken, and the memory reads empty";
  view[1] = 7;
  EXPECT_TRUE(NamedObjectFaulted(area));
  EXPECT_TRUE(AnyNamedObjectFaulted());

  // The emptied file is no object, either to open or to renew. A create takes its name as a new
  // object, and renewing the old handle then maps that new object at the same address and clears
  // the fault.
  EXPECT_EQ(OpenSharedArea("Shrunk"), nullptr) << "what is left is no object";
  EXPECT_FALSE(RenewSharedArea(area, Disposition::kOpenExisting, nullptr));
  bool existed = true;
  SharedArea* fresh = CreateSharedArea("Shrunk", 65536, &existed);
  ASSERT_NE(fresh, nullptr);
  EXPECT_FALSE(existed) << "a new object takes the broken one's place";
  ASSERT_TRUE(RenewSharedArea(area, Disposition::kOpenExisting, &existed));
  EXPECT_TRUE(existed);
  EXPECT_EQ(SharedAreaView(area), view) << "renewed where it was";
  EXPECT_FALSE(NamedObjectLost(area));
  EXPECT_FALSE(AnyNamedObjectFaulted()) << "no fault is left once the object is renewed";
  view[2] = 9;
  EXPECT_EQ(SharedAreaView(fresh)[2], 9) << "and shared again";

  // The creator lets go of the broken file last; the new object under the name stays.
  creator.closeInput();
  EXPECT_EQ(creator.wait(), 0);
  // Once the creator, the last holder of the broken file, has exited, the name belongs to the new
  // object. It goes away only when both handles here close.
  EXPECT_TRUE(fileExists("Shrunk"));
  CloseSharedArea(fresh);
  CloseSharedArea(area);
  EXPECT_FALSE(fileExists("Shrunk"));
}

TEST_F(NamedObjectTest, ABusErrorOutsideTheKitsObjectsStillEndsTheProcess) {
  std::string file = scratch() + "/plain";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child first makes an object of the layer, so that whatever handling the layer sets up is
  // in place. It then faults on a plain file that it mapped and truncated. Exit 3 marks a failure
  // in that setup, and exit 0 would mean the fault was swallowed.
  if (child == 0) {
    SharedArea* area = CreateSharedArea("Guarded", 4096, nullptr);
    int fd = open(file.c_str(), O_RDWR | O_CREAT, 0600);
    if (!area || fd < 0 || ftruncate(fd, 4096) != 0) _exit(3);
    // volatile keeps the store to the truncated page from being dropped.
    auto* bytes = static_cast<volatile uint8_t*>(
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (bytes == MAP_FAILED || ftruncate(fd, 0) != 0) _exit(3);
    bytes[0] = 1;
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Killed by the signal, or ended by a sanitizer that reports it: never carried on.
  EXPECT_TRUE(WIFSIGNALED(status) ? WTERMSIG(status) == SIGBUS
                                  : WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3)
      << status;
}

}  // namespace
