# The JDK (Debian default-jdk-headless): javac and jar build the Java classes of the platform and
# of the sample; jni.h and libjvm.so serve the Java bridge's JNI back end, which opens libjvm.so
# at run time instead of linking it, so a run without a JVM never loads one.
find_package(Java 11 REQUIRED COMPONENTS Development)
# FindJNI looks under JAVA_HOME first: the JDK whose javac was found, so headers, libjvm.so and
# the compiler agree when several JDKs are installed.
if(NOT JAVA_HOME AND NOT DEFINED ENV{JAVA_HOME})
  get_filename_component(_keel_javac ${Java_JAVAC_EXECUTABLE} REALPATH)
  get_filename_component(_keel_jdk_bin ${_keel_javac} DIRECTORY)
  get_filename_component(JAVA_HOME ${_keel_jdk_bin} DIRECTORY)
endif()
find_package(JNI REQUIRED COMPONENTS JVM)
include(UseJava)
# Class files for the oldest Java the JNI back end supports.
set(CMAKE_JAVA_COMPILE_FLAGS --release 11 -Xlint:all -Werror)

# Each directory that builds jars includes this file (UseJava's settings are directory-scoped).
if(NOT TARGET keel_jni)
  add_library(keel_jni INTERFACE)
  target_include_directories(keel_jni INTERFACE ${JAVA_INCLUDE_PATH} ${JAVA_INCLUDE_PATH2})
  target_compile_definitions(keel_jni INTERFACE KEEL_LIBJVM_PATH="${JAVA_JVM_LIBRARY}")
endif()

# Where the jars go; the JNI back end finds the platform's jar here.
set(KEEL_JAVA_DIR ${CMAKE_BINARY_DIR}/lib/java)
