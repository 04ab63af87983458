# What the cloud service, its push channel and its update feed send.
norvane_fuzz_target(push_notice)
norvane_fuzz_target(update_feed)
norvane_fuzz_target(cloud_reply)
norvane_fuzz_target(cloud_proto_reply)
norvane_fuzz_target(cloud_pull)
