# What the cloud service, its push channel and its update feed send, and the
# sinks that keep reply bodies and data files within their limits.
norvane_fuzz_target(push_notice)
norvane_fuzz_target(update_feed)
norvane_fuzz_target(cloud_reply)
norvane_fuzz_target(cloud_proto_reply)
norvane_fuzz_target(cloud_pull)
norvane_fuzz_target(transfer_sink)
