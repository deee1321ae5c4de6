// quorvane-service-test: quorvane-service with the faults and redirections the tests of the program
// ask of it (servicefaults.h); the tests run this one, users the other.
#include "service/servicemain.h"
#include "servicefaults.h"
#include "serviceserver/serviceserver.h"

int main(int argc, char* argv[])
{
    if (!limitTemporaryRoom())
        return 1;
    return runService(argc, argv, installServiceFaults);
}
