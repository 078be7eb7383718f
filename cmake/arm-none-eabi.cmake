# Cross toolchain for the Varnek Cortex-M3.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

find_program(ARM_CXX arm-none-eabi-g++)
find_program(ARM_CC arm-none-eabi-gcc)
find_program(ARM_OBJCOPY arm-none-eabi-objcopy)
find_program(ARM_SIZE arm-none-eabi-size)
if(NOT ARM_CXX OR NOT ARM_CC OR NOT ARM_OBJCOPY OR NOT ARM_SIZE)
  message(FATAL_ERROR "arm-none-eabi tool chain not found: install gcc-arm-none-eabi, "
                      "libstdc++-arm-none-eabi-newlib and libnewlib-arm-none-eabi")
endif()

set(CMAKE_C_COMPILER ${ARM_CC})
set(CMAKE_CXX_COMPILER ${ARM_CXX})
set(CMAKE_ASM_COMPILER ${ARM_CC})
set(CMAKE_OBJCOPY ${ARM_OBJCOPY} CACHE FILEPATH "" FORCE)
set(CMAKE_SIZE ${ARM_SIZE} CACHE FILEPATH "" FORCE)

# No host libraries or start files in a try-compile.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
