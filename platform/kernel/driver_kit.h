#pragma once
// Everything a driver module includes: the driver host's kernel API.
//
// Writing a driver
// ----------------
// A driver is a shared library "<Service>.so" beside the host library, installed as the service
// HKLM\SYSTEM\CurrentControlSet\Services\<Service> ("ImagePath" = "...\<Service>.sys"; optional
// "Parameters" subkey). It exports DriverEntry and ZelDriverPciIds (device.h). The usual shape:
//
//   driver class   DriverEntry reads "Parameters" (RegistryKey), sets driver->AddDevice and keeps
//                  its state in driver->extension. AddDevice builds "\Device\<Base>N" and
//                  "\DosDevices\<Base>N" with createDevice, then `new MyDevice(*object, pdo, N)`;
//                  a failed construction deletes the object with deleteDevice.
//   device class   derives from Device (device.h) and overrides the dispatch routines it serves:
//                  Create / Close / CleanUp in the caller's thread; DeviceControl checks the code
//                  and queues the request on its DriverManagedQueue (queue.h), whose start routine
//                  carries out one request at a time, completes it and calls startNextPacket.
//                  OnStartDevice maps the registers (MemoryRange, registers.h) from the first
//                  memory resource and connects the Interrupt (interrupt.h) from the first
//                  interrupt resource; OnStopDevice / OnRemoveDevice undo that.
//   hardware       the interrupt routine reads and acknowledges the chip, queues a Dpc; the Dpc
//                  signals events (KernelEvent, or a UserEvent from referenceUserEvent, sync.h)
//                  and wakes SystemThreads. Timers (interrupt.h) queue a Dpc periodically.
//   memory         DmaAdapter + CommonBuffer give memory the chip reaches by bus address;
//                  UserMapping maps it into the opener below 2 GB (dma.h). allocatePool (pool.h)
//                  for the rest; every allocation can fail (tests make it fail on purpose).
//   serial ports   SerialDevice::open("\Device\SerialN") (serial_device.h).
//   time           queryPerformanceCounter (clock.h), the counter user code reads too.
//                  stallExecution between polls of a chip (moves virtual time on).
//   trace          one TraceChannel named after the driver (trace.h).
//
// Levels (what may run where)
// ---------------------------
//   interrupt   the interrupt routine and Interrupt::synchronize bodies. Serialised per interrupt
//               object. No waits, no blocking locks of your own that a passive-level thread may
//               hold, no pool allocation, no serial requests. Registers, plain memory, Dpc::queue,
//               KernelEvent::set, queryPerformanceCounter.
//   dispatch    Dpc routines (timer expiries included) and serial completion routines. Never two
//               Dpc routines at once. No waits. May call synchronize, set events, queue Dpcs,
//               send serial requests.
//   passive     dispatch routines, Plug and Play routines, system threads. May wait on events.
//
// State shared between levels is either touched inside synchronize, or single aligned words
// written by one side (std::atomic in this C++): the host runs interrupt routines, Dpcs, system
// threads and request handlers on real threads, and the thread-sanitizer build checks it.
//
// Clock modes (host.h): in real time a host thread runs the chips at 50 fields a second and a
// host thread runs the Dpcs; in virtual time (tests) the thread calling advanceTime runs chips,
// interrupts, timers and Dpcs in order, deterministically; system threads still run on their own.
#include "platform/kernel/clock.h"
#include "platform/kernel/device.h"
#include "platform/kernel/dma.h"
#include "platform/kernel/interrupt.h"
#include "platform/kernel/irp.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/queue.h"
#include "platform/kernel/queued_device.h"
#include "platform/kernel/registers.h"
#include "platform/kernel/registry_key.h"
#include "platform/kernel/serial_device.h"
#include "platform/kernel/status.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/trace.h"
